// Processor classification, the MMX switches and the 8-byte MMX constants.
#include <gtest/gtest.h>

#include "foundation/tn_processor.h"

namespace {

// Set in cpuidFeatures by the cases marked as having MMX; the "other features" case sets every bit
// except this one.
constexpr std::uint32_t kMmx = 0x800000;
// Leaf 1's first result for a family (bits 8 to 11).
constexpr std::uint32_t Family(std::uint32_t f) { return f << 8; }

struct ClassCase {
  const char* what;
  TNProcessorInfo info;
  std::int32_t expected;
};

// Win95 fills a platform 1, version 4 record; only the type and the CPUID fields vary between
// cases.
TNProcessorInfo Win95(std::uint32_t type, std::uint32_t maxLeaf = 0, std::uint32_t family = 0,
                      std::uint32_t features = 0) {
  TNProcessorInfo i;
  i.platformId = 1;
  i.majorVersion = 4;
  i.processorType = type;
  i.cpuidMaxLeaf = maxLeaf;
  i.cpuidSignature = Family(family);
  i.cpuidFeatures = features;
  return i;
}

// Nt fills a platform 2 record, where the version, architecture and level vary as well.
TNProcessorInfo Nt(std::uint32_t major, std::uint32_t minor, std::uint16_t arch,
                   std::uint16_t level, std::uint32_t type, std::uint32_t maxLeaf = 0,
                   std::uint32_t family = 0, std::uint32_t features = 0) {
  TNProcessorInfo i;
  i.platformId = 2;
  i.majorVersion = major;
  i.minorVersion = minor;
  i.architecture = arch;
  i.processorLevel = level;
  i.processorType = type;
  i.cpuidMaxLeaf = maxLeaf;
  i.cpuidSignature = Family(family);
  i.cpuidFeatures = features;
  return i;
}

TEST(ProcessorClass, ClassificationTable) {
  // Taken together, the cases give these rules. On platform 1, and on platform 2 before version
  // 3.51, the processor type decides, and 586 is refined by the CPUID family only when the maximum
  // leaf is at least 1: family 5 gives 5, families 6 and 15 give 6, and kMmx adds 2. From 3.51 on,
  // the processor level decides in the same way. Level 2, a nonzero architecture or an unknown
  // platform gives 0.
  const ClassCase cases[] = {
      {"95: below 386", Win95(286), 0},
      {"95: 386", Win95(386), 3},
      {"95: 486", Win95(486), 4},
      {"95: 586 without identification leaf 1", Win95(586, 0, 5, kMmx), 5},
      {"95: 586 family 5", Win95(586, 1, 5), 5},
      {"95: 586 family 5 with MMX", Win95(586, 1, 5, kMmx), 7},
      {"95: 586 family 6", Win95(586, 1, 6), 6},
      {"95: 586 family 6 with MMX", Win95(586, 2, 6, kMmx), 8},
      {"95: 586 family 15 with MMX", Win95(586, 13, 15, kMmx), 8},
      {"95: other features are ignored", Win95(586, 1, 5, ~kMmx), 5},
      {"NT 3.50 uses the processor type", Nt(3, 50, 0, 9, 486), 4},
      {"NT 2.x uses the processor type", Nt(2, 99, 0, 9, 586, 1, 6, kMmx), 8},
      {"NT 3.51 uses the level: 3", Nt(3, 51, 0, 3, 0), 3},
      {"NT 4: level 4", Nt(4, 0, 0, 4, 0), 4},
      {"NT 4: level 5", Nt(4, 0, 0, 5, 0, 1, 5), 5},
      {"NT 4: level 6 with MMX family 6", Nt(4, 0, 0, 6, 0, 1, 6, kMmx), 8},
      {"NT 4: level 5 with MMX family 5", Nt(4, 0, 0, 5, 0, 1, 5, kMmx), 7},
      {"NT 4: level 2", Nt(4, 0, 0, 2, 0), 0},
      {"NT 4: other architecture", Nt(4, 0, 6, 6, 0, 1, 6, kMmx), 0},
      {"unknown platform", [] { TNProcessorInfo i; i.platformId = 0; i.processorType = 586; return i; }(), 0},
  };
  for (const ClassCase& c : cases) EXPECT_EQ(TNClassifyProcessor(c.info), c.expected) << c.what;
}

TEST(ProcessorClass, ThisMachine) {
#if defined(__x86_64__)
  EXPECT_EQ(TNDetectProcessorClass(), TN_CPU_PRO_MMX) << "every x86-64 processor has MMX";
#endif
  EXPECT_EQ(TNGetProcessorClass(), TNDetectProcessorClass()) << "set at load";
}

TEST(ProcessorClass, MmxSwitches) {
  const std::int32_t detected = TNDetectProcessorClass();
  TNDisableMMX();
  EXPECT_FALSE(TNIsMMXActive());
  // Disabling MMX removes only the MMX variant: TN_CPU_PRO_MMX becomes TN_CPU_PENTIUM_PRO,
  // TN_CPU_PENTIUM_MMX becomes TN_CPU_PENTIUM, and any other class stays as it is.
  const std::int32_t withoutMmx = detected == TN_CPU_PRO_MMX       ? TN_CPU_PENTIUM_PRO
                                  : detected == TN_CPU_PENTIUM_MMX ? TN_CPU_PENTIUM
                                                                   : detected;
  EXPECT_EQ(TNGetProcessorClass(), withoutMmx);
  TNSetMMX(true);
  EXPECT_EQ(TNGetProcessorClass(), detected);
  // Of the classes in the table, only 7 and 8 come from kMmx, and only they make MMX active.
  EXPECT_EQ(TNIsMMXActive(), detected == 7 || detected == 8);
  TNSetMMX(false);
  EXPECT_FALSE(TNIsMMXActive());
  TNSetMMX(true);
  EXPECT_FALSE(TNIsMMXSuppressed());
}

TEST(ProcessorClass, MmxConstants) {
  // A word is repeated in all four 16-bit lanes and a dword in both halves; TNMMXConst puts its
  // first argument in the low 32 bits.
  EXPECT_EQ(TNMMXConstFromWord(0x1234).Value(), 0x1234123412341234ull);
  EXPECT_EQ(TNMMXConstFromWord(0xFFFF).Value(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(TNMMXConstFromDword(0x89ABCDEF).Value(), 0x89ABCDEF89ABCDEFull);
  EXPECT_EQ(TNMMXConst(1, 2).Value(), 0x0000000200000001ull);
}

}  // namespace
