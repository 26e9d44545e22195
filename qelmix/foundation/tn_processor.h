// The processor class, detected once at load, which decides whether the MMX
// (on this build: SIMD) code paths of the operators and transforms run; and
// the 8-byte constant those paths load as one operand.
#pragma once

#include <cstdint>

// Processor class codes.
enum : std::int32_t {
  TN_CPU_UNKNOWN = 0,
  TN_CPU_386 = 3,
  TN_CPU_486 = 4,
  TN_CPU_PENTIUM = 5,
  TN_CPU_PENTIUM_PRO = 6,  // and later
  TN_CPU_PENTIUM_MMX = 7,
  TN_CPU_PRO_MMX = 8,  // Pentium Pro or later with MMX; every x86-64 processor
};

// What the classification looks at: the operating system's version and
// processor description, and the identification instruction's answers.
struct TNProcessorInfo {
  std::uint32_t platformId = 0;     // 1 Windows 95, 2 Windows NT
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t processorType = 0;  // 386, 486, 586
  std::uint16_t architecture = 0;   // 0 Intel
  std::uint16_t processorLevel = 0; // 3, 4, 5, ...
  std::uint32_t cpuidMaxLeaf = 0;   // leaf 0's first result
  std::uint32_t cpuidSignature = 0; // leaf 1's first result (family in bits 8-11)
  std::uint32_t cpuidFeatures = 0;  // leaf 1's fourth result (MMX is bit 23)
};

// The class for the given facts; a pure function.
std::int32_t TNClassifyProcessor(const TNProcessorInfo& info);
// The facts of the running machine, in the form above: an NT-like system
// with the Intel architecture on x86 processors, architecture 0xFFFF elsewhere.
TNProcessorInfo TNQueryProcessor();
// TNClassifyProcessor(TNQueryProcessor()).
std::int32_t TNDetectProcessorClass();

std::int32_t TNGetProcessorClass();
// MMX off: class 7 becomes 5 and 8 becomes 6.
void TNDisableMMX();
// MMX on runs the detection again and stores its result; off is TNDisableMMX.
void TNSetMMX(bool on);
// True for classes 7 and 8: the MMX paths are taken.
bool TNIsMMXActive();
bool TNIsMMXSuppressed();
// Whether the processor runs AVX2, asked once; false off x86. Wider kernels
// check it beside TNIsMMXActive.
bool TNHasAvx2();

// An 8-byte operand: low and high 32 bits.
struct TNMMXConst {
  std::uint32_t low;
  std::uint32_t high;
  constexpr TNMMXConst(std::uint32_t lo, std::uint32_t hi) : low(lo), high(hi) {}
  constexpr std::uint64_t Value() const { return (std::uint64_t(high) << 32) | low; }
};
// Four copies of a 16-bit value.
constexpr TNMMXConst TNMMXConstFromWord(std::uint16_t v) {
  return TNMMXConst(v * 65537u, v * 65537u);
}
// Two copies of a 32-bit value.
constexpr TNMMXConst TNMMXConstFromDword(std::uint32_t v) { return TNMMXConst(v, v); }
