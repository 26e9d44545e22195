// Instructions through the exported functions: the defaults, and an
// instruction text file read into the caller's record.
#include <cstring>
#include <string>

#include "instruction_text.h"
#include "qelmix_harness.h"

namespace {

using ApiInstructions = QelmixApiTest;

// Every byte is cleared, padding included, because the tests compare whole records with memcmp,
// and padding left undefined would make two equal records differ.
TNInstructions Zeroed() {
  TNInstructions r;
  std::memset(&r, 0, sizeof r);
  return r;
}

// The library's default record, written out as an instruction file and read back, must match
// TNTaskInitInstructions byte for byte. Only the two paths are set, and they are set in both
// records.
TEST_F(ApiInstructions, DefaultFileReadsAsTheDefaults) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  const std::string file = Local("C:\\jobs\\defaults.txt");
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  // Paths are single words in the file: they cannot be empty there.
  TNInstructionRecord record;
  std::strcpy(record.inputPath, "in.bmp");
  std::strcpy(record.outputPath, "out.bmp");
  // The file is written at Local's place for the Windows path. The read below is handed the
  // Windows path itself, so it passes only if the library resolves that path to the same file.
  WriteFile(file, JoinLines(InstructionLines(record)));
  TNInstructions fromFile = Zeroed(), defaults = Zeroed();
  ASSERT_EQ(TN(TNReadInstructionsToCStruct)(&fromFile, "C:\\jobs\\defaults.txt"), 0);
  TN(TNTaskInitInstructions)(&defaults);
  std::strcpy(defaults.inputPath, "in.bmp");
  std::strcpy(defaults.outputPath, "out.bmp");
  // Both records began from Zeroed, so only the fields the two routes fill can make this
  // comparison differ.
  EXPECT_EQ(std::memcmp(&fromFile, &defaults, sizeof defaults), 0);
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

TEST_F(ApiInstructions, FileValuesReachTheCaller) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  const std::string file = root_ + "/job.txt";
  const TNInstructionRecord unusual = UnusualRecord();
  WriteFile(file, JoinLines(InstructionLines(unusual)));
  TNInstructions r = Zeroed();
  ASSERT_EQ(TN(TNReadInstructionsToCStruct)(&r, file.c_str()), 0);
  // These literal values are UnusualRecord's. If that record changes, these checks must change
  // with it.
  EXPECT_EQ(r.switches[3], 1);
  EXPECT_STREQ(r.inputPath, unusual.inputPath);
  EXPECT_EQ(r.inputColourSpace, 2);
  EXPECT_EQ(r.stageParameters[2], 3.0);
  EXPECT_EQ(r.medianTuning.level, 200);
  EXPECT_EQ(r.redEyeRegions.points[9][0], -9);
  // The quality (line 61) has no place in the public record.
  TNInstructions defaults = Zeroed();
  TN(TNTaskInitInstructions)(&defaults);
  // A file value with no public field must not leak into the reserved bytes. They stay exactly as
  // the defaults leave them.
  EXPECT_EQ(std::memcmp(r.reserved2424, defaults.reserved2424, sizeof r.reserved2424), 0);
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

TEST_F(ApiInstructions, FailuresLeaveTheCallersRecord) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  TNInstructions r = Zeroed();
  // A sentinel: 77 survives only if a failed read copies nothing into the caller's record.
  r.intentCode = 77;
  // A missing file fails with 65, and the last-error record gives 202 as its detail.
  EXPECT_EQ(TN(TNReadInstructionsToCStruct)(&r, "C:\\nowhere\\job.txt"), 65);
  EXPECT_EQ(TN(TNGetLastErrorAdd)(65), 202);

  auto lines = InstructionLines(UnusualRecord());
  // One altered line (index 58) in an otherwise valid file gives 64 with detail 207 instead of 65.
  // The read therefore gets past opening the file before it fails, and the sentinel still has to
  // hold.
  lines[58] = "40 8 Bits";
  const std::string file = root_ + "/bad.txt";
  WriteFile(file, JoinLines(lines));
  EXPECT_EQ(TN(TNReadInstructionsToCStruct)(&r, file.c_str()), 64);
  EXPECT_EQ(TN(TNGetLastErrorAdd)(64), 207);
  EXPECT_EQ(r.intentCode, 77) << "nothing copied after a failure";
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

}  // namespace
