/*
 * Turns instruction text into an instructions record. CharSource supplies characters from a stream
 * or a memory block. WordScanner cuts them into words at white space and can hold back one unused
 * remainder. LineReader applies one line's conversions in order and counts those that succeed.
 * InstructionFileReader walks the record's fields in file order and checks each line's count and
 * each value's set. One scanner serves every line and line ends are only white space, so a
 * remainder given back on one line becomes the first word read for the next. Every failure throws
 * a status that names the file.
 */
#include "engine/tn_instructionfile.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "engine/tn_exportframe.h"
#include "foundation/tn_datafiles.h"

namespace {

// Words are kept up to this many characters, one less than a text field, so the NUL always fits.
// Text refuses a longer word instead of cutting it.
constexpr std::size_t kWordLimit = TN_INSTRUCTION_TEXT_SIZE - 1;  // a text field's characters
// Formatted input reads a number of any length; this only keeps a file with
// no white space at all from filling memory.
constexpr std::size_t kNumberLimit = std::size_t{1} << 20;

// Where the characters come from: a stream or a block of memory.
class CharSource {
 public:
  explicit CharSource(std::FILE* stream) : stream_(stream) {}
  CharSource(const char* text, std::size_t length) : text_(text), length_(length) {}
  int Get() {
    if (stream_) return std::getc(stream_);
    // Bytes are widened through unsigned char, so a 0xFF byte reads as 255 and not as EOF, and
    // std::isspace always gets a value it accepts.
    return position_ < length_ ? static_cast<unsigned char>(text_[position_++]) : EOF;
  }

 private:
  std::FILE* stream_ = nullptr;
  const char* text_ = nullptr;
  std::size_t length_ = 0;
  std::size_t position_ = 0;
};

// Words separated by white space, with room to give back what a number did
// not use (as formatted input leaves it for the next conversion).
class WordScanner {
 public:
  explicit WordScanner(CharSource& source) : source_(source) {}

  // The next word, at most `limit` characters kept; false at the end. A
  // longer word is consumed whole and flagged.
  bool Next(std::string& word, std::size_t limit, bool& tooLong) {
    word.clear();
    tooLong = false;
    // A remainder given back by a number is served before any new characters and is cut to the
    // limit like a fresh word.
    if (!pending_.empty()) {
      word.swap(pending_);
      if (word.size() > limit) {
        word.resize(limit);
        tooLong = true;
      }
      return true;
    }
    int c;
    // Leading white space, line ends included, is skipped, so blank lines and line breaks never
    // count as items.
    do c = source_.Get();
    while (c != EOF && std::isspace(c));
    if (c == EOF) return false;
    // Characters past the limit are still consumed, so the next word starts after the whole long
    // word and not in its middle.
    for (; c != EOF && !std::isspace(c); c = source_.Get()) {
      if (word.size() < limit)
        word.push_back(static_cast<char>(c));
      else
        tooLong = true;
    }
    return true;
  }
  // Only one remainder is held. Every reader takes the pending word through Next before Number can
  // give back, so an unread remainder is never overwritten.
  void GiveBack(std::string rest) { pending_ = std::move(rest); }

 private:
  CharSource& source_;
  std::string pending_;
};

// One line's conversions in order. Like formatted input, the first failed
// conversion ends the line: later ones are not tried and do not count.
class LineReader {
 public:
  LineReader(WordScanner& words, const char* fileName) : words_(words), fileName_(fileName) {}

  // A text value bounded by its field; an over-long one is a damaged line.
  LineReader& Text(char* out, std::size_t size) {
    if (!live_) return *this;
    std::string w;
    bool tooLong = false;
    if (!words_.Next(w, kWordLimit, tooLong)) return Stop();
    // A word that does not fit `size` with its NUL, or that passed kWordLimit, throws TN_BAD_MAGIC
    // with the file name instead of being cut.
    if (tooLong || w.size() >= size) TNThrowStatus(TN_BAD_MAGIC, TN_DETAIL_DATA_FILE, fileName_);
    std::memcpy(out, w.c_str(), w.size() + 1);
    return Count();
  }
  LineReader& Label() {
    if (!live_) return *this;
    std::string w;
    bool tooLong = false;
    // The label may be any word of any length. It is counted, but its text is dropped.
    if (!words_.Next(w, kWordLimit, tooLong)) return Stop();
    return Count();
  }
  LineReader& Long(std::int64_t& out) {
    return Number(out, [](const char* s, char** end) -> std::int64_t {
      return std::strtoll(s, end, 10);
    });
  }
  LineReader& Float(float& out) {
    return Number(out, [](const char* s, char** end) { return std::strtof(s, end); });
  }
  LineReader& Double(double& out) {
    return Number(out, [](const char* s, char** end) { return std::strtod(s, end); });
  }
  int Items() const { return items_; }

 private:
  template <class T, class Parse>
  LineReader& Number(T& out, Parse parse) {
    if (!live_) return *this;
    std::string w;
    bool tooLong = false;
    // A number word longer than kNumberLimit is dropped whole, with no remainder given back.
    if (!words_.Next(w, kNumberLimit, tooLong)) return Stop();
    if (tooLong) return Stop();
    char* end = nullptr;
    // errno is cleared first, so ERANGE can only come from this parse.
    errno = 0;
    const T value = parse(w.c_str(), &end);
    // A value too large for its field is refused as not converted; a float
    // that underflows to (nearly) zero is a value all the same.
    bool overflow = errno == ERANGE;
    // For integers ERANGE always means strtoll clamped the value, and it is refused. For floating
    // types only an infinite result counts, so 1e-60 read as a float is accepted as a near-zero
    // value.
    if constexpr (std::is_floating_point_v<T>) overflow = overflow && std::isinf(value);
    // With no digits, or on overflow, the whole word goes back pending, so the next conversion
    // that reads, on this reader or the next line's, sees it first.
    if (end == w.c_str() || overflow) {
      words_.GiveBack(w);
      return Stop();
    }
    // Characters after the number are given back the way formatted input leaves them: "12abc"
    // stores 12 and leaves "abc" for the next item.
    if (*end) words_.GiveBack(std::string(end));
    // The output is written only on success. A stopped conversion leaves the caller's value as it
    // was.
    out = value;
    return Count();
  }
  LineReader& Stop() {
    // Once stopped, every later call on this line returns at once without reading, and Items no
    // longer grows.
    live_ = false;
    return *this;
  }
  LineReader& Count() {
    ++items_;
    return *this;
  }

  WordScanner& words_;
  const char* fileName_;
  bool live_ = true;
  int items_ = 0;
};

// These keep the low bits through a modular conversion via uint64: Low32 of 4294967297 gives 1,
// Low8 of 256 gives 0, and Low8 of -1 gives 255.
std::int32_t Low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint64_t>(v)); }
std::uint16_t Low16(std::int64_t v) { return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v)); }
std::uint8_t Low8(std::int64_t v) { return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v)); }

class InstructionFileReader {
 public:
  InstructionFileReader(CharSource& source, const char* fileName) : words_(source), fileName_(fileName) {}

  // Fields are stored as their lines are read, so a throw leaves the earlier fields written and
  // the later ones untouched.
  void Read(TNInstructionRecord& r) {
    char word[TN_INSTRUCTION_TEXT_SIZE];
    // Each switch line holds one word and its label. Only the exact upper-case ON or OFF is taken;
    // anything else throws TN_INDEX_RANGE.
    for (int s = 0; s < TN_SWITCH_COUNT; ++s) {
      Expect(Line().Text(word, sizeof word).Label(), 2);
      if (std::strcmp(word, "ON") == 0)
        r.switches[s] = 1;
      else if (std::strcmp(word, "OFF") == 0)
        r.switches[s] = 0;
      else
        TNThrow(TN_INDEX_RANGE);
    }
    r.inputInMemory = ReadFlag();
    r.outputInMemory = ReadFlag();
    r.inputColourSpace = ReadColourSpace();
    r.outputColourSpace = ReadColourSpace();
    Expect(Line().Text(r.inputPath, sizeof r.inputPath).Label(), 2);
    Expect(Line().Text(r.outputPath, sizeof r.outputPath).Label(), 2);
    r.inputFormat = ReadFormat();
    r.outputFormat = ReadFormat();
    ReadProfileName(r.sourceProfileName);
    ReadProfileName(r.destinationProfileName);
    ReadProfileName(r.secondSourceProfileName);
    ReadProfileName(r.secondDestinationProfileName);
    // The value is only truncated here. The intent's range is checked by ValidateInstructions.
    r.intentCode = Low32(ReadLong());
    std::int64_t a = 0, b = 0, c = 0, d = 0;
    Expect(Line().Long(a).Long(b).Label(), 3);
    r.noiseChannels = Low8(a);
    r.noiseStrength = Low8(b);
    // Lines 47 to 52 are optional in effect: a short line keeps what it
    // did not convert, and reading goes on.
    Line().Float(r.densityOffsets[0]).Float(r.densityOffsets[1]).Label();
    Line().Double(r.targetParameter4).Label();
    Line().Double(r.targetParameter3).Label();
    Line().Double(r.targetParameter1).Label();
    Line().Double(r.targetParameter2).Label();
    Line().Float(r.balanceAdjustments[0]).Float(r.balanceAdjustments[1]).Label();
    r.printSize.mode = Low32(ReadLong());
    r.printSize.edge = Low32(ReadLong());
    Expect(Line().Float(r.printSize.value).Label(), 2);
    ReadRect(r.cropRect);
    Expect(Line().Float(r.rotationAngle).Long(a).Label(), 3);
    r.rotationFillWhite = Low8(a);
    Expect(Line()
               .Float(r.threeToneGammas[0])
               .Float(r.threeToneGammas[1])
               .Float(r.threeToneGammas[2])
               .Float(r.fourToneGammas[0])
               .Float(r.fourToneGammas[1])
               .Float(r.fourToneGammas[2])
               .Float(r.fourToneGammas[3])
               .Label(),
           8);
    Expect(Line().Long(a).Long(b).Label(), 3);
    r.sourceChainOptions.bits = Low8(a);
    r.destinationChainOptions.bits = Low8(b);
    // The sample type follows the low eight bits of the same value. 12 gives UINT16, 264 truncates
    // to 8 and gives UINT8, and 40 gives 10, which throws TN_INSTRUCTION_RULE below.
    r.sourceChainOptions.sampleType = SampleTypeForBits(Low8(a));
    r.destinationChainOptions.sampleType = SampleTypeForBits(Low8(b));
    if (r.sourceChainOptions.sampleType == 10 || r.destinationChainOptions.sampleType == 10)
      TNThrowStatus(TN_INSTRUCTION_RULE, TN_DETAIL_INSTRUCTION_TEXT, nullptr);
    r.balanceTableReference = Low32(ReadLong());
    r.outputQuality = Low32(ReadLong());
    Expect(Line().Float(r.stageValue).Label(), 2);
    float p0 = 0, p2 = 0, p1 = 0;
    // The file holds the three stage parameters in the order 0, 2, 1.
    Expect(Line().Float(p0).Float(p2).Float(p1).Label(), 4);
    r.stageParameters[0] = p0;
    r.stageParameters[2] = p2;
    r.stageParameters[1] = p1;
    Expect(Line().Float(r.balanceLevelFactor).Label(), 2);
    Expect(Line().Long(a).Long(b).Long(c).Label(), 4);
    r.morphMode = Low32(a);
    r.morphWindow = Low16(b);
    r.morphByte = Low8(c);
    Expect(Line().Long(a).Long(b).Label(), 3);
    // Any nonzero check value is stored as 1.
    r.redEyeRegions.pointCheck = a != 0 ? 1 : 0;
    r.redEyeRegions.count = Low16(b);
    Expect(Line().Long(a).Long(b).Long(c).Long(d).Label(), 5);
    r.redEyeRegions.minX = Low32(a);
    r.redEyeRegions.minY = Low32(b);
    r.redEyeRegions.maxX = Low32(c);
    r.redEyeRegions.maxY = Low32(d);
    // All coordinates sit on one line, x then y for each point, followed by the label, hence 2 *
    // TN_RED_EYE_POINTS + 1 items.
    std::int64_t points[2 * TN_RED_EYE_POINTS] = {};
    LineReader pointLine = Line();
    for (std::int64_t& p : points) pointLine.Long(p);
    Expect(pointLine.Label(), 2 * TN_RED_EYE_POINTS + 1);
    for (int i = 0; i < TN_RED_EYE_POINTS; ++i) {
      r.redEyeRegions.points[i][0] = Low32(points[2 * i]);
      r.redEyeRegions.points[i][1] = Low32(points[2 * i + 1]);
    }
    Expect(Line().Long(a).Long(b).Label(), 3);
    r.fpxReadOptions.mode = Low32(a);
    r.fpxReadOptions.resolution = Low16(b);
    Expect(Line().Long(a).Long(b).Long(c).Long(d).Label(), 5);
    r.fpxWriteOptions.first = Low8(a);
    r.fpxWriteOptions.second = Low16(b);
    r.fpxWriteOptions.third = Low32(c);
    r.fpxWriteOptions.fourth = Low32(d);
    ReadRect(r.placementRect);
    // The keep value shares the mode's line but is stored only after the next line has been read.
    // A failure on that line therefore leaves keep unwritten while mode is already set.
    std::int64_t keep = 0;
    Expect(Line().Long(a).Long(keep).Label(), 3);
    r.printSize2.mode = Low32(a);
    Expect(Line().Float(r.printSize2.first).Float(r.printSize2.second).Label(), 3);
    r.printSize2.keep = Low8(keep);
    r.twoStage = ReadLong() != 0 ? 1 : 0;
    Expect(Line().Float(r.unsharpTuning[0]).Float(r.unsharpTuning[1]).Float(r.unsharpTuning[2]).Label(), 4);
    Expect(Line().Long(a).Long(b).Long(c).Long(d).Label(), 5);
    r.medianTuning.count = Low16(a);
    // The level goes through 16 bits into a signed value, so 65535 reads as -1.
    r.medianTuning.level = static_cast<std::int16_t>(Low16(b));
    r.medianTuning.mode = Low32(c);
    r.medianTuning.check = Low8(d);
  }

 private:
  // A fresh LineReader for each line resets the stop flag and the count, while the shared scanner
  // keeps any pending remainder.
  LineReader Line() { return LineReader(words_, fileName_); }
  void Expect(const LineReader& line, int items) {
    // The count includes the label, so a line meant to hold n values expects n + 1. The end of the
    // file shows up here as a short count.
    if (line.Items() != items) TNThrowStatus(TN_BAD_MAGIC, TN_DETAIL_DATA_FILE, fileName_);
  }
  std::int64_t ReadLong() {
    std::int64_t v = 0;
    Expect(Line().Long(v).Label(), 2);
    return v;
  }
  std::int32_t ReadFlag() {
    const std::int64_t v = ReadLong();
    if (v != 0 && v != 1) TNThrow(TN_INDEX_RANGE);
    return static_cast<std::int32_t>(v);
  }
  std::int32_t ReadColourSpace() {
    static constexpr std::int32_t kSpaces[] = {TN_RECORD_RGB, TN_RECORD_DENSITY, TN_RECORD_PHOTO_YCC,
                                               TN_RECORD_REFUSED_SPACE};
    const std::int64_t v = ReadLong();
    // File values 0 to 3 index kSpaces, so 1 reads as TN_RECORD_DENSITY. The last entry is
    // accepted here and refused later by DefaultSide or by the colour-space rule of
    // ValidateInstructions.
    if (v < 0 || v > 3) TNThrow(TN_INDEX_RANGE);
    return kSpaces[v];
  }
  std::int32_t ReadFormat() {
    char word[TN_INSTRUCTION_TEXT_SIZE];
    Expect(Line().Text(word, sizeof word).Label(), 2);
    // Names are case-sensitive, and JFIF is read as TN_FORMAT_JPEG.
    if (std::strcmp(word, "TIFF") == 0) return TN_FORMAT_TIFF;
    if (std::strcmp(word, "BMP") == 0) return TN_FORMAT_BMP;
    if (std::strcmp(word, "JFIF") == 0) return TN_FORMAT_JPEG;
    if (std::strcmp(word, "FPX") == 0) return TN_FORMAT_FPX;
    TNThrow(TN_INDEX_RANGE);
  }
  void ReadProfileName(char (&name)[TN_INSTRUCTION_TEXT_SIZE]) {
    Expect(Line().Text(name, sizeof name).Label(), 2);
    // NONE empties the name, which DefaultSide treats as unset.
    if (std::strcmp(name, "NONE") == 0) name[0] = '\0';
  }
  void ReadRect(std::uint16_t (&rect)[4]) {
    std::int64_t v[4] = {};
    Expect(Line().Long(v[0]).Long(v[1]).Long(v[2]).Long(v[3]).Label(), 5);
    for (int i = 0; i < 4; ++i) rect[i] = Low16(v[i]);
  }

  WordScanner words_;
  const char* fileName_;
};

}  // namespace

void ReadInstructionText(TNInstructionRecord& record, const char* text, std::size_t length,
                         const char* fileName) {
  // The text needs no ending NUL; `length` alone bounds it.
  CharSource source(text, length);
  InstructionFileReader(source, fileName).Read(record);
}

void ReadInstructionFile(TNInstructionRecord& record, const char* fileName) {
  TNFilePtr file(TNOpenFile(fileName, "r"));
  // A file that cannot be opened throws TN_DATA_FILE with the file name as the detail text.
  if (!file) TNThrowStatus(TN_DATA_FILE, TN_DETAIL_DATA_FILE, fileName);
  CharSource source(file.get());
  InstructionFileReader(source, fileName).Read(record);
}

TN_EXPORT int32_t TNReadInstructionsToCStruct(TNInstructions* instructions, const char* fileName) {
  // Initialisation is tested before the last-error record is cleared, so a call made before
  // initialisation leaves the record as an earlier call left it.
  return TNExportFrame(TN_FRAME_INIT_FIRST | TN_FRAME_CLEAR, {TNArgCheck(instructions), TNArgCheck(fileName)},
                       [&] {
                         // The caller's record changes only when the whole file was read.
                         TNInstructionRecord record;
                         ReadInstructionFile(record, fileName);
                         CopyRecordToCStruct(record, *instructions);
                       });
}
