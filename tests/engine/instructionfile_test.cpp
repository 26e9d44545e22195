// The instruction text file: a full round trip, and one-line changes with
// what each must do.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "engine/tn_instructionfile.h"
#include "../foundation/data_root_fixture.h"
#include "instruction_text.h"

namespace {

// Clears the last error, reads the text under the name job.txt, and returns the status and detail
// left behind; detail -2 in the tables means nothing was written to the last error.
std::pair<int, int> ReadText(TNInstructionRecord& r, const std::string& text) {
  TNLastError::Clear();
  return StatusAndDetail([&] { ReadInstructionText(r, text.data(), text.size(), "job.txt"); });
}

// Text written from UnusualRecord must read back into an identical record, output quality
// included.
TEST(InstructionText, RoundTrip) {
  const TNInstructionRecord expected = UnusualRecord();
  TNInstructionRecord r;
  ASSERT_EQ(ReadText(r, JoinLines(InstructionLines(expected))).first, 0);
  ExpectSameRecord(r, expected);
}

// One replaced line of the UnusualRecord text, the status and detail the read must give, and an
// optional check that runs only when the read returns 0.
struct Mutation {
  int line;              // 1-based
  const char* text;      // the new line
  int status;
  int detail;
  std::function<void(const TNInstructionRecord&)> check;  // when it reads
};

// Formatted input reads a number word of any length.
const std::string kLongIntent = std::string(150, '0') + "3 Intent";

// Worked rows: Noise "259 -1" keeps the low bytes, 3 and 255; Crop 70000 becomes 70000 - 65536 =
// 4464; Size2 258 gives keep 2; TwoStage -7 becomes 1; 1e-60 underflows to 0 while 1e999 is
// refused; lower-case switch words and "tiff" are refused.
const Mutation kMutations[] = {
    {45, kLongIntent.c_str(), 0, -2, [](auto& r) { EXPECT_EQ(r.intentCode, 3); }},
    {45, "99999999999999999999 Intent", 19, 202, nullptr},  // overflows: refused, not cut
    {62, "1e999 Stage", 19, 202, nullptr},
    {62, "1e-60 Stage", 0, -2, [](auto& r) { EXPECT_EQ(r.stageValue, 0.0f); }},
    {1, "on Switch0", 32, -2, nullptr},
    {32, "YES Switch31", 32, -2, nullptr},
    {1, "ON", 32, -2, nullptr},  // no label: line 2's switch word is taken as it, its label as a switch
    {33, "2 InputInMemory", 32, -2, nullptr},
    {35, "4 InputSpace", 32, -2, nullptr},
    {35, "-1 InputSpace", 32, -2, nullptr},
    {35, "3 InputSpace", 0, -2, [](auto& r) { EXPECT_EQ(r.inputColourSpace, 19); }},
    {36, "0 OutputSpace", 0, -2, [](auto& r) { EXPECT_EQ(r.outputColourSpace, 16); }},
    {39, "tiff InputFormat", 32, -2, nullptr},
    {40, "BMP OutputFormat", 0, -2, [](auto& r) { EXPECT_EQ(r.outputFormat, 2); }},
    {41, "NONE Source", 0, -2, [](auto& r) { EXPECT_STREQ(r.sourceProfileName, ""); }},
    {41, "none Source", 0, -2, [](auto& r) { EXPECT_STREQ(r.sourceProfileName, "none"); }},
    {46, "3 Noise", 19, 202, nullptr},
    {46, "259 -1 Noise", 0, -2, [](auto& r) { EXPECT_EQ(r.noiseChannels, 3); EXPECT_EQ(r.noiseStrength, 255); }},
    {56, "1 2 70000 4 Crop", 0, -2, [](auto& r) { EXPECT_EQ(r.cropRect[2], 70000 & 0xFFFF); }},
    {59, "12 16 Bits", 0, -2,
     [](auto& r) {
       // Bits 12 and 16 both give sample type 5, as SampleTypeForBits does for those depths.
       EXPECT_EQ(r.sourceChainOptions.bits, 12); EXPECT_EQ(r.sourceChainOptions.sampleType, 5);
       EXPECT_EQ(r.destinationChainOptions.bits, 16); EXPECT_EQ(r.destinationChainOptions.sampleType, 5);
     }},
    {59, "40 8 Bits", 64, 207, nullptr},
    {59, "8 -1 Bits", 64, 207, nullptr},
    {62, "nan Stage", 0, -2, [](auto& r) { EXPECT_TRUE(std::isnan(r.stageValue)); }},
    {62, "1.5x Stage", 19, 202, nullptr},  // "x" is taken as the label, "Stage" starts line 63
    {63, "1.0 2.0 3.0 StageParameters", 0, -2,
     [](auto& r) {
       // The second word, 2.0, is stored in stageParameters[2], and the third, 3.0, in [1].
       EXPECT_EQ(r.stageParameters[0], 1.0); EXPECT_EQ(r.stageParameters[1], 3.0);
       EXPECT_EQ(r.stageParameters[2], 2.0);
     }},
    {66, "5 12 RedEye", 0, -2, [](auto& r) { EXPECT_EQ(r.redEyeRegions.pointCheck, 1); EXPECT_EQ(r.redEyeRegions.count, 12); }},
    {72, "3 258 Size2", 0, -2, [](auto& r) { EXPECT_EQ(r.printSize2.mode, 3); EXPECT_EQ(r.printSize2.keep, 2); }},
    {74, "-7 TwoStage", 0, -2, [](auto& r) { EXPECT_EQ(r.twoStage, 1); }},
    {76, "2 -3 1 300 Median", 0, -2,
     [](auto& r) {
       // The check value 300 is kept as 300 & 0xFF, that is 44.
       EXPECT_EQ(r.medianTuning.count, 2); EXPECT_EQ(r.medianTuning.level, -3);
       EXPECT_EQ(r.medianTuning.mode, 1); EXPECT_EQ(r.medianTuning.check, 300 & 0xFF);
     }},
    {76, "1 2 3 Median", 19, 202, nullptr},
    {37, nullptr /* a 300-character path */, 19, 202, nullptr},
    {38, nullptr /* a 255-character path */, 0, -2, [](auto& r) { EXPECT_EQ(std::strlen(r.outputPath), 255u); }},
    {45, "3 Intent_with_a_label_far_longer_than_any_field_of_the_record_could_ever_hold_"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
     0, -2, [](auto& r) { EXPECT_EQ(r.intentCode, 3); }},
};

// Each row replaces one line of the full text and reads the result into a fresh record.
TEST(InstructionText, OneLineMutations) {
  const auto lines = InstructionLines(UnusualRecord());
  for (const Mutation& m : kMutations) {
    auto changed = lines;
    std::string text = m.text ? m.text : std::string(m.line == 37 ? 300 : 255, 'p') + " Path";
    // Rows number lines from 1, hence the index m.line - 1.
    changed[m.line - 1] = text;
    SCOPED_TRACE("line " + std::to_string(m.line) + ": " + text.substr(0, 40));
    TNInstructionRecord r;
    const auto [status, detail] = ReadText(r, JoinLines(changed));
    EXPECT_EQ(status, m.status);
    EXPECT_EQ(detail, m.detail);
    // The check runs only after a successful read, so a row with a wrong status does not also
    // inspect a half-filled record.
    if (status == 0 && m.check) m.check(r);
    // Every failure with detail 202 must leave the file name as the last error text.
    if (m.detail == 202) {
      EXPECT_STREQ(TNLastError::Text(), "job.txt");
    }
  }
}

// Stopping the text after 0, 1, 36, 50, 52 or 75 lines gives 19 with detail 202 each time, the
// same as a line with too few words.
TEST(InstructionText, EndOfFileIsAShortLine) {
  const auto lines = InstructionLines(UnusualRecord());
  for (std::size_t keep : {0u, 1u, 36u, 50u, 52u, 75u}) {
    SCOPED_TRACE("lines kept: " + std::to_string(keep));
    TNInstructionRecord r;
    EXPECT_EQ(ReadText(r, JoinLines(lines, keep)), std::make_pair(19, 202));
  }
}

// With every newline turned into a space, the read still succeeds and gives quality 90, so any
// white space separates the words.
TEST(InstructionText, LineStructureIsWhiteSpace) {
  std::string text = JoinLines(InstructionLines(UnusualRecord()));
  for (char& c : text)
    if (c == '\n') c = ' ';
  TNInstructionRecord r;
  EXPECT_EQ(ReadText(r, text).first, 0);
  EXPECT_EQ(r.outputQuality, 90);
}

}  // namespace
