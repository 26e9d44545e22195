// Tasks whose input and output are image files, through libqelmix.so: tree 9
// reads a photo file, reduces it to the print size and writes the result,
// which must equal the same record's run in memory. Pillow makes the input
// files and decodes the results; ImageMagick reads the stored resolution.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "qelmix_harness.h"

namespace {

// Runs a command with both its streams kept in a file; its exit status.
int RunLogged(const std::string& command, const std::string& log, std::string* output) {
  const int status = std::system((command + " >" + log + " 2>&1").c_str());
  std::ifstream in(log);
  output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return status;
}


void WritePpm(const std::string& path, RgbPixels& p) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
}

RgbPixels ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  std::uint32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  RgbPixels p(w, h);
  in.read(reinterpret_cast<char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
  return in && magic == "P6" ? p : RgbPixels();
}

// Pillow converts between PPM and the other formats (300 per inch).
int Convert(const std::string& from, const std::string& to) {
  std::string said;
  const int status = RunLogged(std::string(ENGINE_PYTHON3) + " -c \"from PIL import Image; Image.open('" + from +
                             "').convert('RGB').save('" + to + "', dpi=(300, 300))\"",
                         to + ".log", &said);
  if (status != 0) ADD_FAILURE() << said;
  return status;
}

double Psnr(const RgbPixels& a, const RgbPixels& b) {
  if (a.bytes.size() != b.bytes.size() || a.bytes.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.bytes.size(); ++i) sum += (double(a.bytes[i]) - b.bytes[i]) * (a.bytes[i] - b.bytes[i]);
  return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.bytes.size()) / sum);
}

struct FileCase {
  const char* name;
  const char* extension;
  std::int32_t format;
  double minPsnr;  // INFINITY: equal
  // The layout's resolution as the file stores it (ImageMagick's reading).
  float resolution;
  const char* unit;
};

class ApiFileTaskTest : public QelmixApiTest {
 protected:
  // Windows path of a file in the common folder and its Linux place.
  static std::string Win(const std::string& name) { return std::string(kCommon) + name; }

  TNInstructions FileRecord(const FileCase& c, const std::string& in, const std::string& out) {
    TNInstructions r = PrintRecord();
    r.inputInMemory = 0;
    r.outputInMemory = 0;
    r.inputFormat = r.outputFormat = c.format;
    std::snprintf(r.inputPath, sizeof r.inputPath, "%s", Win(in).c_str());
    std::snprintf(r.outputPath, sizeof r.outputPath, "%s", Win(out).c_str());
    return r;
  }

  // Set up and execute a task; the first failure or 0.
  static std::int32_t SetUpAndExecute(TNTaskHandle task) {
    if (std::int32_t s = TN(TNTaskSetUp)(task)) return s;
    return TN(TNTaskExecute)(task);
  }

  RgbPixels Decode(const std::string& name) {
    const std::string ppm = Local(Win(name + ".ppm"));
    EXPECT_EQ(Convert(Local(Win(name)), ppm), 0) << name;
    return ReadPpm(ppm);
  }
};

const FileCase kCases[] = {
    {"BMP", "bmp", 2, INFINITY, 118.11f, "PixelsPerCentimeter"},
    {"TIFF", "tif", 0, INFINITY, 300.0f, "PixelsPerInch"},
    // The JPEG reader gives no resolution: the layout takes 72 per inch.
    {"JPEG", "jpg", 15, 30.0, 72.0f, "PixelsPerInch"},
};

}  // namespace

// Each format to itself equals the record's run in memory on the pixels the
// input file holds; a 300-per-inch BMP comes back as 118.11 per centimetre.
TEST_F(ApiFileTaskTest, FileToFileMatchesTheRunInMemory) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  RgbPixels photo = TestPhoto(1000, 750);
  const std::string source = Local(Win("photo.ppm"));
  WritePpm(source, photo);
  for (const FileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string in = std::string("in.") + c.extension, out = std::string("out.") + c.extension;
    ASSERT_EQ(Convert(source, Local(Win(in))), 0);
    RgbPixels input = Decode(in);
    ASSERT_EQ(input.width, 1000u);

    const TNInstructions record = FileRecord(c, in, out);
    TNTaskHandle task = nullptr;
    ASSERT_EQ(TN(TNTaskCreate)(&task, &record), 0);
    EXPECT_EQ(SetUpAndExecute(task), 0);
    EXPECT_EQ(TN(TNTaskRemove)(task), 0);

    ExportRun memory = RunThroughExports(PrintRecord(), input, 16);
    ASSERT_EQ(memory.status, 0) << memory.failedAt;
    RgbPixels written = Decode(out);
    ASSERT_EQ(written.width, memory.pixels.width);
    ASSERT_EQ(written.height, memory.pixels.height);
    if (std::isinf(c.minPsnr)) EXPECT_TRUE(written.bytes == memory.pixels.bytes);
    else EXPECT_GE(Psnr(written, memory.pixels), c.minPsnr);

    std::string resolution;
    ASSERT_EQ(RunLogged("identify -format '%x %y %U' " + Local(Win(out)), Local(Win("identify.log")), &resolution), 0);
    float x = 0, y = 0;
    char unit[64] = {};
    ASSERT_EQ(std::sscanf(resolution.c_str(), "%f %f %63s", &x, &y, unit), 3) << resolution;
    EXPECT_NEAR(x, c.resolution, 0.01) << resolution;
    EXPECT_NEAR(y, c.resolution, 0.01) << resolution;
    EXPECT_STREQ(unit, c.unit);
  }
  EXPECT_EQ(TN(TNVTerminate)(), 0) << "library memory or objects left";
}

// A saved file task, loaded and edited to other paths and formats, writes
// what a task made for those directly writes.
TEST_F(ApiFileTaskTest, LoadedTaskEditedToOtherFilesWritesTheSame) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  RgbPixels photo = TestPhoto(600, 400);
  const std::string source = Local(Win("photo.ppm"));
  WritePpm(source, photo);
  ASSERT_EQ(Convert(source, Local(Win("in.bmp"))), 0);
  ASSERT_EQ(Convert(source, Local(Win("in.tif"))), 0);

  const TNInstructions direct = FileRecord(kCases[1], "in.tif", "direct.tif");
  TNTaskHandle task = nullptr;
  ASSERT_EQ(TN(TNTaskCreate)(&task, &direct), 0);
  EXPECT_EQ(SetUpAndExecute(task), 0);
  EXPECT_EQ(TN(TNTaskRemove)(task), 0);

  const TNInstructions bmp = FileRecord(kCases[0], "in.bmp", "first.bmp");
  ASSERT_EQ(TN(TNTaskCreate)(&task, &bmp), 0);
  ASSERT_EQ(TN(TNTaskSetUp)(task), 0);
  const std::string saved = Win("task.tsk");
  ASSERT_EQ(TN(TNTaskSave)(task, saved.c_str()), 0);
  EXPECT_EQ(TN(TNTaskExecute)(task), 0);
  EXPECT_EQ(TN(TNTaskRemove)(task), 0);

  ASSERT_EQ(TN(TNTaskLoad)(&task, saved.c_str()), 0);
  const std::int32_t tiff = 0;
  const std::string in = Win("in.tif"), out = Win("edited.tif");
  EXPECT_EQ(TN(TNTaskQuickEdit)(task, 0, 4, &tiff), 0);
  EXPECT_EQ(TN(TNTaskQuickEdit)(task, 1, 4, &tiff), 0);
  EXPECT_EQ(TN(TNTaskQuickEdit)(task, 2, std::uint32_t(in.size() + 1), in.c_str()), 0);
  EXPECT_EQ(TN(TNTaskQuickEdit)(task, 3, std::uint32_t(out.size() + 1), out.c_str()), 0);
  EXPECT_EQ(SetUpAndExecute(task), 0);
  EXPECT_EQ(TN(TNTaskRemove)(task), 0);

  RgbPixels edited = Decode("edited.tif"), expected = Decode("direct.tif");
  ASSERT_EQ(edited.width, 580u);
  EXPECT_TRUE(edited.bytes == expected.bytes);
  EXPECT_EQ(TN(TNVTerminate)(), 0) << "library memory or objects left";
}
