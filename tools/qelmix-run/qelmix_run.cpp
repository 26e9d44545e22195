// qelmix-run: reads an image file through the library's reader operator and
// writes it through the writer operator, so files travel the same road as in
// a processing tree. For fixtures, fuzzing and timing.
// Exit codes: 0 written, 1 the library refused or failed (status on stderr;
// OUTPUT is left as it was), 2 usage error.
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files/tn_imagefile.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "files/tn_reader.h"
#include "foundation/tn_tilecache.h"
#include "files/tn_writer.h"
#include "foundation/tn_statusdesc.h"
#include "numbers.h"
#include "platform/platform.h"
#include "replace_output.h"

namespace {

const char kUsage[] =
    "usage: qelmix-run [--in-format F] [--out-format F] [--quality Q]\n"
    "                  [--compression C] [--resolution X[xY]] [--unit U] INPUT OUTPUT\n"
    "\n"
    "Reads INPUT and writes its pixels to OUTPUT through the reader and writer\n"
    "operators. F is a format word (BMP, TIFF, JFIF, FPX) or code (2, 0, 15, 16);\n"
    "both default to BMP. Writer options: Q the JPEG quality 0..100 (75); C the\n"
    "TIFF compression none, jpeg or packbits (none); X and Y the resolution in\n"
    "pixels per U, which is inch (default) or cm. Without --resolution the\n"
    "output keeps the input's resolution. Options may come before or after the\n"
    "file names; after \"--\" every word is a file name.\n"
    "OUTPUT is written beside itself and replaces the old file only when it is\n"
    "whole; a link given as OUTPUT stays a link, to the new picture.\n"
    "Exit codes: 0 written, 1 the library failed (status and its meaning on\n"
    "stderr, OUTPUT left as it was), 2 usage error.\n";

bool ParseFormat(const char* text, std::int32_t* code) {
  static const struct {
    const char* word;
    std::int32_t code;
  } kFormats[] = {{"BMP", TN_FORMAT_BMP}, {"TIFF", TN_FORMAT_TIFF}, {"JFIF", TN_FORMAT_JPEG}, {"FPX", TN_FORMAT_FPX}};
  for (const auto& f : kFormats) {
    if (strcasecmp(text, f.word) == 0) {
      *code = f.code;
      return true;
    }
  }
  return vivora_tools::parseInteger(text, INT32_MIN, INT32_MAX, code);
}

// The descriptor link of one file: name and format, and the option byte
// every format accepts.
TNLink* FileLink(const char* name, std::int32_t format) {
  auto* link = new TNLink(TN_LINK_FIXED);
  char block[TNImageFile::kNameSize] = {};
  std::strncpy(block, name, sizeof block - 1);
  std::uint8_t v[4];
  TNPutAttrInt32(v, format);
  const std::uint8_t option = 0;
  TNThrowIfError(link->SetAttribute(TN_TAG_FILE_NAME, sizeof block, block));
  TNThrowIfError(link->SetAttribute(TN_TAG_FILE_FORMAT, 4, v));
  TNThrowIfError(link->SetAttribute(TN_TAG_FILE_OPTION, 1, &option));
  return link;
}

// FlashPix files take their reading and writing choices from the link:
// read the full resolution; write uncompressed tiles with every level, in
// uncalibrated RGB.
void AddFpxChoices(TNLink* link, std::int32_t mode) {
  if (mode == TN_FILE_READ) {
    std::uint8_t read[8] = {};
    TNPutAttrInt32(read, 2);
    TNThrowIfError(link->SetAttribute(TN_TAG_FPX_READ_OPTIONS, sizeof read, read));
    return;
  }
  const std::uint8_t write[12] = {};
  std::uint8_t space[4];
  TNPutAttrInt32(space, 0);
  TNThrowIfError(link->SetAttribute(TN_TAG_FPX_WRITE_OPTIONS, sizeof write, write));
  TNThrowIfError(link->SetAttribute(TN_TAG_COLOUR_SPACE, sizeof space, space));
}

// Writer options from the command line; -1 (or no resolution) leaves the
// attribute off the writer link.
struct WriterOptions {
  std::int32_t quality = -1;
  std::int32_t compression = -1;
  std::int32_t unit = 1;
  bool haveResolution = false;
  float x = 0;
  float y = 0;
};

bool ParseCompression(const char* text, std::int32_t* code) {
  if (strcasecmp(text, "none") == 0) *code = 0;
  else if (strcasecmp(text, "jpeg") == 0) *code = 1;
  else if (strcasecmp(text, "packbits") == 0) *code = 4;
  else return vivora_tools::parseInteger(text, 0, 255, code);
  return true;
}

// A positive decimal number below 10^9 written with digits, a point and an
// exponent only (no hex, no "inf", no spaces).
bool ParseResolutionValue(const std::string& text, float* value) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.') ||
      text.find_first_not_of("0123456789.eE+-") != std::string::npos)
    return false;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (*end != '\0' || !(v > 0 && v < 1e9f)) return false;
  *value = v;
  return true;
}

// "300" or "300x200".
bool ParseResolution(const char* text, WriterOptions* o) {
  const std::string all = text;
  const auto x = all.find('x');
  float h = 0;
  float v = 0;
  if (!ParseResolutionValue(all.substr(0, x), &h)) return false;
  if (x == std::string::npos) v = h;
  else if (!ParseResolutionValue(all.substr(x + 1), &v)) return false;
  o->x = h;
  o->y = v;
  o->haveResolution = true;
  return true;
}

// The files of one run: the names as given, and the temporary name the
// writer fills before it replaces OUTPUT.
struct Files {
  std::string input;
  std::int32_t inFormat = TN_FORMAT_BMP;
  std::string output;
  std::int32_t outFormat = TN_FORMAT_BMP;
  std::string writePath;
};

// The library's text for a status from the installed status text file: the
// status's own line (numbers 19 to 199), else its brief class's line; empty
// when the file cannot be read.
std::string StatusText(std::int32_t status) {
  char path[kTNPathSize];
  if (!TNStatusFilePath(path, sizeof path)) return {};
  std::FILE* f = platform::openFile(path, "rb");
  if (!f) return {};
  std::string block;
  char chunk[4096];
  for (std::size_t n; block.size() < (1u << 20) && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    block.append(chunk, n);
  std::fclose(f);
  char text[kTNStatusLineSize];
  // Lines 200 and up are detail numbers' texts, not statuses'.
  if (status >= 19 && status < 200 &&
      TNFindStatusText(text, sizeof text, status, block.data(), block.size()) > 0)
    return text;
  if (TNFindStatusText(text, sizeof text, TNBriefClass(status), block.data(), block.size()) > 0) return text;
  return {};
}

// Whether a BMP file's header gives a negative height, i.e. rows stored top
// row first, which the library's BMP file does not read.
bool IsTopDownBmp(const std::string& name) {
  std::FILE* f = platform::openFile(name, "rb");
  if (!f) return false;
  std::uint8_t head[26] = {};
  const bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  return read && head[0] == 'B' && head[1] == 'M' && (head[25] & 0x80) != 0;
}

enum class Stage { kReading, kCreating, kConverting };

// Prints why the run failed, naming the file the status concerns.
int Fail(const Files& files, Stage stage, std::int32_t status) {
  std::string detail = TNLastError::Code() == status ? TNLastError::Text() : "";
  // The record keeps 63 characters of a name: a cut one still counts as it.
  const auto names = [&detail](const std::string& file) {
    return !detail.empty() && file.compare(0, detail.size(), detail) == 0;
  };
  if (names(files.writePath)) detail = files.output;
  else if (names(files.input)) detail = files.input;
  // The input's rows are read while the output is written: a status of the
  // reading kind blames the input unless it names the output (the JPEG
  // writer's failures are of that kind), one of the size kind the input's
  // picture that the output cannot take (a BMP file holds at most 4 GB).
  const std::int32_t brief = TNBriefClass(status);
  enum { kInput, kOutput, kBoth } concerns = kOutput;
  if (stage == Stage::kReading || detail == files.input) concerns = kInput;
  else if (brief == 9) concerns = kBoth;
  else if (stage == Stage::kConverting && brief == 3 && detail != files.output) concerns = kInput;
  if (detail == files.input || detail == files.output) detail.clear();

  std::string message = "qelmix-run: ";
  if (concerns == kInput) message += "reading " + files.input;
  else if (concerns == kOutput) message += "writing " + files.output;
  else message += "writing the picture of " + files.input + " to " + files.output;
  message += " failed with status " + std::to_string(status);
  const std::string text = StatusText(status);
  if (!text.empty()) message += ": " + text;
  if (!detail.empty()) message += " (" + detail + ")";
  if (concerns == kInput && files.inFormat == TN_FORMAT_BMP && IsTopDownBmp(files.input))
    message += " It is a top-down BMP file (its height is negative); only bottom-up BMP files are read.";
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

int Run(const Files& files, const WriterOptions& options) {
  TNTileCache cache(65535, 0, nullptr);
  TNReader reader(0, nullptr);
  TNWriter writer(0, nullptr);

  auto* readerInputs = new TNObjectArray;
  TNRef<TNLink> in = TNRef<TNLink>::Adopt(FileLink(files.input.c_str(), files.inFormat));
  if (files.inFormat == TN_FORMAT_FPX) AddFpxChoices(in.Get(), TN_FILE_READ);
  readerInputs->SetAt(in.Get(), 0);
  TNObjectArray* readerOutputs = nullptr;
  std::int32_t status = reader.Connect(&readerOutputs, nullptr, readerInputs, &cache);
  if (status != 0) return Fail(files, Stage::kReading, status);
  auto* image = readerOutputs->GetAtAs<TNImage>(0);
  auto* description = readerOutputs->GetAtAs<TNLink>(1);

  TNRef<TNLink> out = TNRef<TNLink>::Adopt(FileLink(files.writePath.c_str(), files.outFormat));
  if (files.outFormat == TN_FORMAT_FPX) AddFpxChoices(out.Get(), TN_FILE_WRITE);
  // The input's resolution when it has one; else none (0 per centimetre).
  std::uint8_t unit[4];
  std::uint8_t resolution[8] = {};
  if (description->GetAttribute(TN_TAG_RESOLUTION_UNIT, 4, unit) != 0 ||
      description->GetAttribute(TN_TAG_RESOLUTION, 8, resolution) != 0) {
    TNPutAttrInt32(unit, 2);
    std::memset(resolution, 0, sizeof resolution);
  }
  if (options.haveResolution) {
    TNPutAttrInt32(unit, options.unit);
    TNPutAttrFloat(resolution, options.x);
    TNPutAttrFloat(resolution + 4, options.y);
  }
  TNThrowIfError(out->SetAttribute(TN_TAG_RESOLUTION_UNIT, 4, unit));
  TNThrowIfError(out->SetAttribute(TN_TAG_RESOLUTION, 8, resolution));
  std::uint8_t v[4];
  if (options.quality >= 0) {
    TNPutAttrInt32(v, options.quality);
    TNThrowIfError(out->SetAttribute(TN_TAG_JPEG_QUALITY, 4, v));
  }
  if (options.compression >= 0) {
    TNPutAttrInt32(v, options.compression);
    TNThrowIfError(out->SetAttribute(TN_TAG_FILE_PROPERTY, 4, v));
  }

  auto* writerInputs = new TNObjectArray;
  writerInputs->SetAt(image, 0);
  writerInputs->SetAt(out.Get(), 1);
  status = writer.Connect(nullptr, nullptr, writerInputs, nullptr);
  if (status != 0) return Fail(files, Stage::kCreating, status);
  try {
    writer.Evaluate();
    // The file is finished when the writer lets it go.
    writer.Reset();
  } catch (const TNException& e) {
    return Fail(files, Stage::kConverting, e.Code());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Files files;
  WriterOptions writerOptions;
  std::vector<std::string> names;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (optionsEnd || option.size() < 2 || option.compare(0, 2, "--") != 0) {
      names.push_back(option);
      continue;
    }
    if (option == "--") {
      optionsEnd = true;
      continue;
    }
    if (option == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "qelmix-run: %s needs a value\n%s", option.c_str(), kUsage);
      return 2;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (option == "--in-format") {
      ok = ParseFormat(value, &files.inFormat);
    } else if (option == "--out-format") {
      ok = ParseFormat(value, &files.outFormat);
    } else if (option == "--quality") {
      ok = vivora_tools::parseInteger(value, 0, 100, &writerOptions.quality);
    } else if (option == "--compression") {
      ok = ParseCompression(value, &writerOptions.compression);
    } else if (option == "--resolution") {
      ok = ParseResolution(value, &writerOptions);
    } else if (option == "--unit") {
      ok = strcasecmp(value, "inch") == 0 || strcasecmp(value, "cm") == 0;
      writerOptions.unit = strcasecmp(value, "cm") == 0 ? 2 : 1;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "qelmix-run: bad option %s %s\n%s", option.c_str(), value, kUsage);
      return 2;
    }
  }
  if (names.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  files.input = names[0];
  files.output = names[1];
  std::signal(SIGPIPE, SIG_IGN);

  // The library keeps a file name in a fixed block; a longer one would be
  // cut to another name.
  vivora_tools::OutputReplacement output("qelmix-run");
  const auto outputPath = platform::resolvePath(files.output);
  std::string error;
  if (!outputPath) error = files.output + ": the name matches more than one file";
  else if (output.begin(*outputPath, &error, vivora_tools::OutputReplacement::Writer::kByName) &&
           (output.writePath().size() >= TNImageFile::kNameSize || files.input.size() >= TNImageFile::kNameSize))
    error = "a file name is too long for the library";
  if (!error.empty()) {
    std::fprintf(stderr, "qelmix-run: creating the output failed: %s\n", error.c_str());
    return 1;
  }
  files.writePath = output.writePath();

  TNCreateLibraryPools();
  int code;
  try {
    code = Run(files, writerOptions);
  } catch (const TNException& e) {
    code = Fail(files, Stage::kConverting, e.Code());
  } catch (const std::bad_alloc&) {
    std::fputs("qelmix-run: not enough memory\n", stderr);
    code = 1;
  }
  if (code == 0 && !output.commit(&error)) {
    std::fprintf(stderr, "qelmix-run: %s\n", error.c_str());
    code = 1;
  }
  // A failed run leaves OUTPUT as it was: the partial file goes.
  if (code != 0) output.discard();
  TNDestroyLibraryPools();
  return code;
}
