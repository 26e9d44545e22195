/*
 * Sorts the running processor into a class code from operating-system version facts and
 * identification-instruction answers, and keeps that class in one global that the MMX switches
 * lower or restore. TNClassifyProcessor is a pure function; TNQueryProcessor supplies the facts
 * for this machine. The global is set once when the library loads, and TNIsMMXActive reads it to
 * pick the vector paths.
 */
#include "foundation/tn_processor.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// Set at load; changed only by TNSetMMX / TNDisableMMX. The library is used
// by one thread at a time, so it takes no lock.
std::int32_t gProcessorClass = TNDetectProcessorClass();

constexpr std::uint32_t kMmxFeature = 0x800000;

}  // namespace

std::int32_t TNClassifyProcessor(const TNProcessorInfo& info) {
  std::int32_t cls = TN_CPU_UNKNOWN;
  // Old systems are platform 1, or platform 2 below version 3.51. For example, version 3.50 is old
  // and 3.51 is not. They are classed by processorType alone.
  const bool oldSystem =
      info.platformId == 1 ||
      (info.platformId == 2 &&
       (info.majorVersion < 3 || (info.majorVersion == 3 && info.minorVersion < 51)));
  if (oldSystem) {
    // These are separate ifs, so the highest threshold reached wins: a processorType of 586 passes
    // all three and ends as TN_CPU_PENTIUM.
    if (info.processorType >= 386) cls = TN_CPU_386;
    if (info.processorType >= 486) cls = TN_CPU_486;
    if (info.processorType >= 586) cls = TN_CPU_PENTIUM;
  } else if (info.platformId == 2 && info.architecture == 0) {
    if (info.processorLevel == 3) cls = TN_CPU_386;
    else if (info.processorLevel == 4) cls = TN_CPU_486;
    else if (info.processorLevel >= 5) cls = TN_CPU_PENTIUM;
  }
  // Only a Pentium-class result with leaf 1 available is refined. For example, signature 0x306A9
  // gives family (0x306A9 >> 8) & 0xF = 6, which is above 5, so it becomes class 8 with the MMX
  // bit and class 6 without it.
  if (cls == TN_CPU_PENTIUM && info.cpuidMaxLeaf >= 1) {
    const std::uint32_t family = (info.cpuidSignature >> 8) & 0xF;
    const bool mmx = (info.cpuidFeatures & kMmxFeature) != 0;
    if (family > 5) cls = mmx ? TN_CPU_PRO_MMX : TN_CPU_PENTIUM_PRO;
    else if (mmx) cls = TN_CPU_PENTIUM_MMX;
  }
  return cls;
}

TNProcessorInfo TNQueryProcessor() {
  TNProcessorInfo info;
  // A current system, reported the way a modern NT system reports itself.
  info.platformId = 2;
  // Version 4.0 on platform 2 is not old, so classification takes the processorLevel branch.
  info.majorVersion = 4;
  info.minorVersion = 0;
#if defined(__i386__) || defined(__x86_64__)
  info.architecture = 0;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    info.cpuidMaxLeaf = a;
    if (a >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
      info.cpuidSignature = a;
      info.cpuidFeatures = d;
    }
  }
  const std::uint32_t family = (info.cpuidSignature >> 8) & 0xF;
  // A family of 0, where leaf 1 was never read, still gives level 5 and so at least
  // TN_CPU_PENTIUM.
  info.processorLevel = static_cast<std::uint16_t>(family == 0 ? 5 : family);
  info.processorType = 586;
#else
  // Architecture 0xFFFF matches neither branch of the classifier, so the class stays
  // TN_CPU_UNKNOWN and the MMX paths never run.
  info.architecture = 0xFFFF;
#endif
  return info;
}

std::int32_t TNDetectProcessorClass() { return TNClassifyProcessor(TNQueryProcessor()); }

std::int32_t TNGetProcessorClass() { return gProcessorClass; }

void TNDisableMMX() {
  if (gProcessorClass == TN_CPU_PENTIUM_MMX) gProcessorClass = TN_CPU_PENTIUM;
  else if (gProcessorClass == TN_CPU_PRO_MMX) gProcessorClass = TN_CPU_PENTIUM_PRO;
}

void TNSetMMX(bool on) {
  // Detection runs again, so turning MMX on yields a non-MMX class on a processor without MMX.
  if (on) gProcessorClass = TNDetectProcessorClass();
  else TNDisableMMX();
}

bool TNIsMMXActive() {
  return gProcessorClass == TN_CPU_PENTIUM_MMX || gProcessorClass == TN_CPU_PRO_MMX;
}

bool TNIsMMXSuppressed() { return false; }

bool TNHasAvx2() {
#if defined(__i386__) || defined(__x86_64__)
  // This function-local static is evaluated on the first call only.
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
#else
  return false;
#endif
}
