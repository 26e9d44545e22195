// qelmix-run: reads an image file through the library's reader operator and
// writes it through the writer operator, so files travel the same road as in
// a processing tree. For fixtures, fuzzing and timing.
// Exit codes: 0 written, 1 the library refused or failed (status on stderr;
// no output file is left), 2 usage error.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/tn_imagefile.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "files/tn_reader.h"
#include "foundation/tn_tilecache.h"
#include "files/tn_writer.h"
#include "platform/platform.h"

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
    "output keeps the input's resolution.\n"
    "Exit codes: 0 written, 1 the library failed (status on stderr, no OUTPUT\n"
    "left behind), 2 usage error.\n";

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
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') return false;
  *code = static_cast<std::int32_t>(value);
  return true;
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

int Fail(const char* step, std::int32_t status) {
  std::fprintf(stderr, "qelmix-run: %s failed with status %d", step, status);
  if (TNLastError::Code() == status && TNLastError::Text()[0] != '\0')
    std::fprintf(stderr, " (%s)", TNLastError::Text());
  std::fputc('\n', stderr);
  return 1;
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

bool ParseInt(const char* text, long low, long high, std::int32_t* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<std::int32_t>(v);
  return true;
}

bool ParseCompression(const char* text, std::int32_t* code) {
  if (strcasecmp(text, "none") == 0) *code = 0;
  else if (strcasecmp(text, "jpeg") == 0) *code = 1;
  else if (strcasecmp(text, "packbits") == 0) *code = 4;
  else return ParseInt(text, 0, 255, code);
  return true;
}

// "300" or "300x200"; positive and finite.
bool ParseResolution(const char* text, WriterOptions* o) {
  char* end = nullptr;
  const float x = std::strtof(text, &end);
  if (end == text) return false;
  float y = x;
  if (*end == 'x') {
    const char* rest = end + 1;
    y = std::strtof(rest, &end);
    if (end == rest) return false;
  }
  if (*end != '\0' || !(x > 0 && x < 1e9f) || !(y > 0 && y < 1e9f)) return false;
  o->x = x;
  o->y = y;
  o->haveResolution = true;
  return true;
}

// What OUTPUT was before the run, so a failure removes only a file the run
// created or wrote into, never one it could not open.
class OutputFile {
 public:
  explicit OutputFile(const char* name) : name_(name), existed_(Stat(&before_)) {}

  // Whether the file named now is one this run made or changed.
  bool WrittenByThisRun() const {
    struct stat now {};
    if (!Stat(&now)) return false;
    if (!existed_) return true;
    // Writers truncate in place: another inode is not ours, and unchanged
    // times and size mean the writer never opened it.
    return now.st_dev == before_.st_dev && now.st_ino == before_.st_ino &&
           (now.st_size != before_.st_size || !SameTime(now.st_mtim, before_.st_mtim) ||
            !SameTime(now.st_ctim, before_.st_ctim));
  }

 private:
  bool Stat(struct stat* st) const {
    const auto path = platform::resolvePath(name_);
    return path && ::lstat(path->c_str(), st) == 0 && S_ISREG(st->st_mode);
  }
  static bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  std::string name_;
  struct stat before_ {};
  bool existed_;
};

int Run(const char* input, std::int32_t inFormat, const char* output, std::int32_t outFormat,
        const WriterOptions& options) {
  TNTileCache cache(65535, 0, nullptr);
  TNReader reader(0, nullptr);
  TNWriter writer(0, nullptr);

  auto* readerInputs = new TNObjectArray;
  TNRef<TNLink> in = TNRef<TNLink>::Adopt(FileLink(input, inFormat));
  if (inFormat == TN_FORMAT_FPX) AddFpxChoices(in.Get(), TN_FILE_READ);
  readerInputs->SetAt(in.Get(), 0);
  TNObjectArray* readerOutputs = nullptr;
  std::int32_t status = reader.Connect(&readerOutputs, nullptr, readerInputs, &cache);
  if (status != 0) return Fail("reading the input", status);
  auto* image = readerOutputs->GetAtAs<TNImage>(0);
  auto* description = readerOutputs->GetAtAs<TNLink>(1);

  TNRef<TNLink> out = TNRef<TNLink>::Adopt(FileLink(output, outFormat));
  if (outFormat == TN_FORMAT_FPX) AddFpxChoices(out.Get(), TN_FILE_WRITE);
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
  if (status != 0) return Fail("creating the output", status);
  writer.Evaluate();
  // The file is finished when the writer lets it go.
  writer.Reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::int32_t inFormat = TN_FORMAT_BMP;
  std::int32_t outFormat = TN_FORMAT_BMP;
  WriterOptions writerOptions;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (option == "--in-format") {
      ok = ParseFormat(value, &inFormat);
    } else if (option == "--out-format") {
      ok = ParseFormat(value, &outFormat);
    } else if (option == "--quality") {
      ok = ParseInt(value, 0, 100, &writerOptions.quality);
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
  if (argc - i != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  TNCreateLibraryPools();
  int code;
  const OutputFile output(argv[i + 1]);
  try {
    code = Run(argv[i], inFormat, argv[i + 1], outFormat, writerOptions);
  } catch (const TNException& e) {
    code = Fail("processing", e.Code());
  }
  // A failed conversion leaves no output behind (the header may promise
  // gigabytes the rows never filled).
  if (code != 0 && output.WrittenByThisRun()) TNRemoveFile(argv[i + 1]);
  TNDestroyLibraryPools();
  return code;
}
