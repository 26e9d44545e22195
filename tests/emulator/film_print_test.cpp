// Prints rendered through the film: the tables, the film model the profiles
// are sampled from and the emulator's picture of a print agree, and the
// print check measures such a print by the codes kept beside it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "emulator/emu_image_lut.h"
#include "emulator/emu_printer.h"
#include "emulator/lut_file.h"
#include "emulator/transcript.h"
#include "emulator/vivora_printer_modules.h"
#include "film_model.h"

namespace {

using P = emu::PrinterImage;

// A page whose three planes are f(colour, x, line).
template <class F>
P Page(F&& f) {
  P page;
  std::vector<std::uint8_t>* planes[3] = {&page.red, &page.green, &page.blue};
  for (int c = 0; c < 3; ++c)
    for (int line = 0; line < P::kHeight; ++line)
      for (int x = 0; x < P::kWidth; ++x) planes[c]->push_back(f(c, x, line));
  return page;
}

std::uint8_t Ramp(int c, int x, int line) { return static_cast<std::uint8_t>((x + 37 * c + line) % 256); }

TEST(FilmPrint, WithoutATableOrForAnUnknownFilmThePrintShowsTheCodes) {
  const P page = Page(Ramp);
  EXPECT_EQ(emu::ImageLutModule::render(page, {}), emu::ImageLutModule::expose(page, {}));
  emu::LutFile other = emu::makeLut('H', 2, 2);
  other.film = 'Q';
  const std::vector<std::uint8_t> table = emu::encodeLut(other);
  EXPECT_EQ(emu::ImageLutModule::render(page, table), emu::ImageLutModule::expose(page, table));
}

// At the middle temperature and intensity a film's own table brings every
// layer to the code's level, so the print shows the colour the film's
// profile gives the code (the profiles sample FilmToLab); blue's codes from
// 248 up all reach the table's top.
TEST(FilmPrint, TheMiddleTableShowsEachFilmAsItsProfileDescribesIt) {
  for (int type = 0; type < film::kFilmTypes; ++type) {
    SCOPED_TRACE("film type " + std::to_string(type));
    const film::Film stock = film::FilmOfType(type);
    const film::FilmPrint onFilm(stock, emu::makeLut(film::kFilmLetters[type], 2, 2).exposure);
    double worst = 0;
    for (int r = 0; r < 256; r += 17)
      for (int g = 0; g < 256; g += 17)
        for (int b = 0; b < 247; b += 13) {
          const film::Vec3 code{double(r), double(g), double(b)};
          const film::Vec3 level{r / 255.0, g / 255.0, b / 255.0};
          worst = std::max(worst, film::DeltaE76(onFilm.Lab(code), film::FilmToLab(stock, level)));
        }
    EXPECT_LT(worst, 0.05);
    // The table at intensity 4 gives more light: a lighter print.
    const film::FilmPrint brighter(stock, emu::makeLut(film::kFilmLetters[type], 2, 4).exposure);
    EXPECT_GT(brighter.Lab({128, 128, 128})[0], onFilm.Lab({128, 128, 128})[0] + 3);
  }
}

TEST(FilmPrint, CodesGiveBackTheColoursInsideTheGamutAndSayWhenOutside) {
  const film::FilmPrint onFilm(film::FilmOfType(1), emu::makeLut('Z', 2, 2).exposure);
  bool inside = false;
  for (const film::Vec3 rgb : {film::Vec3{128, 128, 128}, film::Vec3{170, 90, 80}, film::Vec3{80, 130, 90}}) {
    const film::Vec3 lab = film::MonitorToLab(rgb);
    const film::Vec3 code = onFilm.Codes(lab, &inside);
    EXPECT_TRUE(inside);
    EXPECT_LT(film::DeltaE76(onFilm.Lab(code), lab), 0.01);
  }
  // The monitor's white and black and a pure blue lie beyond the film.
  for (const film::Vec3 rgb : {film::Vec3{255, 255, 255}, film::Vec3{0, 0, 0}, film::Vec3{0, 0, 255}}) {
    onFilm.Codes(film::MonitorToLab(rgb), &inside);
    EXPECT_FALSE(inside);
  }
}

// More light never darkens the film: every colour of the print rises with
// every code.
TEST(FilmPrint, EveryColourOfThePrintRisesWithEveryCode) {
  const film::FilmPrint onFilm(film::FilmOfType(2), emu::makeLut('P', 3, 1).exposure);
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 256; a += 15)
      for (int b = 0; b < 256; b += 15) {
        std::uint8_t code[3], before[3] = {0, 0, 0}, now[3];
        code[(c + 1) % 3] = static_cast<std::uint8_t>(a);
        code[(c + 2) % 3] = static_cast<std::uint8_t>(b);
        for (int v = 0; v < 256; ++v) {
          code[c] = static_cast<std::uint8_t>(v);
          onFilm.Render(code, now);
          for (int k = 0; k < 3; ++k) ASSERT_GE(now[k], before[k]) << c << " " << a << " " << b << " " << v;
          std::copy(now, now + 3, before);
        }
      }
}

// vivora-print-check against prints the emulator made from a page of four
// flat patches (580 x 480: no resampling). Each error of 3 codes lies where
// the film hides it: green 3 codes darker reads at most 2 codes on every
// patch's film colour, the dark patch loses steps in the 8-bit picture, and
// the film shows blue from 248 up alike.
class PrintCheck : public ::testing::Test {
 protected:
  // Red, green and blue of each quarter: top left, top right, bottom left
  // (dark), bottom right (blue near the top).
  static constexpr std::uint8_t kPatches[4][3] = {{160, 160, 160}, {180, 60, 60}, {20, 16, 12}, {60, 60, 252}};
  static const std::uint8_t* PatchAt(int x, int line) {
    return kPatches[(line < P::kHeight / 2 ? 2 : 0) + (x >= P::kWidth / 2)];
  }

  void SetUp() override {
    char pattern[] = "/tmp/vivora-print-check-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    printer = std::make_unique<emu::EmuPrinter>(transcript, dir);
    emu::installVivoraPrinterModules(*printer);
    ASSERT_TRUE(Send(2, WriteTable("table.lut", emu::makeLut('H', 2, 2))));
    // The page as a bottom-up BMP: the file's first row is image line 0.
    std::vector<std::uint8_t> bmp(54, 0);
    const auto put = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M';
    put(2, 54 + 3 * P::kWidth * P::kHeight);
    put(10, 54), put(14, 40), put(18, P::kWidth), put(22, P::kHeight);
    bmp[26] = 1, bmp[28] = 24;
    for (int line = 0; line < P::kHeight; ++line)
      for (int x = 0; x < P::kWidth; ++x)
        for (int c = 2; c >= 0; --c) bmp.push_back(PatchAt(x, line)[c]);
    std::ofstream(dir + "/page.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A table as a file in the folder; its bytes.
  std::vector<std::uint8_t> WriteTable(const std::string& name, const emu::LutFile& lut) {
    const std::vector<std::uint8_t> table = emu::encodeLut(lut);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    return table;
  }

  bool Send(std::uint8_t code, const std::vector<std::uint8_t>& data) {
    const std::vector<std::uint8_t> start{129, code};
    printer->onFrame(1, 0x60, start.data(), start.size());
    printer->onFrame(1, 0x50, data.data(), data.size());
    return printer->onRead(1, 12).at(6) == emu::STATUS_SUCCESS;
  }

  // Prints the page with code(colour, the patch's codes) for each colour (0
  // red, 1 green, 2 blue) and returns the film picture's file.
  template <class F>
  std::string Print(F&& code) {
    // Colour k of image line L travels in buffer line L + k at segment k
    // (green, red, blue).
    std::vector<std::uint8_t> image(P::kSize, 0);
    static constexpr int kColourOfSegment[3] = {1, 0, 2};
    for (int k = 0; k < 3; ++k)
      for (int line = 0; line < P::kHeight; ++line)
        for (int x = 0; x < P::kWidth; ++x)
          image[static_cast<std::size_t>(line + k) * P::kLineBytes + static_cast<std::size_t>(k) * P::kWidth + x] =
              code(kColourOfSegment[k], PatchAt(x, line));
    EXPECT_TRUE(Send(0, image));
    const std::vector<std::uint8_t> command{129, emu::ImageLutModule::kPrintImage, 1, 0, 0, 0, 0, 0};
    printer->onFrame(1, 0x60, command.data(), command.size());
    EXPECT_EQ(printer->onRead(1, 12).at(6), emu::STATUS_SUCCESS);
    return dynamic_cast<emu::ImageLutModule&>(*printer->module(129)).printFiles().back();
  }

  // The check's exit status with these arguments; `said` receives what it
  // printed.
  int Run(const std::vector<std::string>& args) {
    std::string command = "'" VIVORA_PRINT_CHECK "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >'" + dir + "/check.txt' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(dir + "/check.txt");
    said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Check(const std::string& print, const std::string& table = "table.lut") {
    return Run({dir + "/page.bmp", print, dir + "/" + table});
  }
  std::string PrintAsSent() {
    return Print([](int colour, const std::uint8_t* patch) { return patch[colour]; });
  }

  std::string dir, said;
  emu::Transcript transcript;
  std::unique_ptr<emu::EmuPrinter> printer;
};

TEST_F(PrintCheck, ThreeCodesOffInAnyColourFailWhereTheFilmHidesThem) {
  const struct {
    const char* what;
    int colour;  // -1: all three
    int by;
    bool (*where)(const std::uint8_t* patch);
    int status;
  } cases[] = {
      {"printed as sent", -1, 0, [](const std::uint8_t*) { return true; }, 0},
      {"green 2 codes darker", 1, -2, [](const std::uint8_t*) { return true; }, 0},
      {"green 3 codes darker", 1, -3, [](const std::uint8_t*) { return true; }, 1},
      {"the dark patch 3 codes darker", -1, -3, [](const std::uint8_t* p) { return p[0] < 32; }, 1},
      {"blue 3 codes up near the top", 2, 3, [](const std::uint8_t* p) { return p[2] > 250; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string print = Print([&](int colour, const std::uint8_t* patch) {
      const bool off = (c.colour < 0 || c.colour == colour) && c.where(patch);
      return static_cast<std::uint8_t>(std::clamp(patch[colour] + (off ? c.by : 0), 0, 255));
    });
    EXPECT_EQ(Check(print), c.status) << said;
  }
  // Without the codes the printer was asked to print there is nothing to measure.
  const std::string print = PrintAsSent();
  std::filesystem::remove(emu::codesFileOf(print));
  EXPECT_EQ(Check(print), 3) << said;
  EXPECT_NE(said.find("No such file"), std::string::npos) << said;
  // Nor in codes that claim a picture of 30 GB: refused before it is read.
  std::ofstream(emu::codesFileOf(print)) << "P6\n99999 99999\n255\n";
  EXPECT_EQ(Check(print), 3) << said;
}

// The codes are right, but the film picture beside them is not what the
// film shows of them through the table.
TEST_F(PrintCheck, AFilmPictureThatIsNotItsCodesRenderedFails) {
  const std::string print = PrintAsSent();
  ASSERT_EQ(Check(print), 0) << said;
  // Exposed through another table: lighter or darker throughout.
  for (const auto& [temperature, intensity] : {std::pair{0, 0}, std::pair{4, 4}}) {
    const std::string name = emu::lutFileName('H', temperature, intensity);
    SCOPED_TRACE(name);
    WriteTable(name, emu::makeLut('H', temperature, intensity));
    EXPECT_EQ(Check(print, name), 1) << said;
  }
  std::ifstream in(print, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t header = file.size() - 3 * P::kWidth * P::kHeight;
  const struct {
    const char* what;
    void (*alter)(char* pixels);
  } cases[] = {
      {"all black", [](char* px) { std::fill(px, px + 3 * P::kWidth * P::kHeight, 0); }},
      {"upside down",
       [](char* px) {
         for (int row = 0; row < P::kHeight / 2; ++row)
           std::swap_ranges(px + 3 * P::kWidth * row, px + 3 * P::kWidth * (row + 1),
                            px + 3 * P::kWidth * (P::kHeight - 1 - row));
       }},
      {"one pixel's green a level lighter", [](char* px) { ++px[3 * (P::kWidth * 100 + 200) + 1]; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> altered = file;
    c.alter(altered.data() + header);
    std::ofstream(print, std::ios::binary).write(altered.data(), static_cast<std::streamsize>(altered.size()));
    EXPECT_EQ(Check(print), 1) << said;
  }
}

TEST_F(PrintCheck, NumbersAreReadWholeOrRefused) {
  const std::string print = PrintAsSent();
  for (const char* bad : {"abc", "2x", "1e9", "", "-1", " 2", "99999999999"}) {
    SCOPED_TRACE(std::string("--tolerance '") + bad + "'");
    EXPECT_EQ(Run({"--tolerance", bad, dir + "/page.bmp", print, dir + "/table.lut"}), 2) << said;
    EXPECT_NE(said.find("--tolerance"), std::string::npos) << said;
  }
  EXPECT_EQ(Run({"--tolerance", "0", dir + "/page.bmp", print, dir + "/table.lut"}), 0) << said;
}

// Each file the check reads is told as missing when it is, not as some
// other fault; a directory given for a file is told as one.
TEST_F(PrintCheck, AMissingFileIsToldAsMissing) {
  const std::string print = PrintAsSent();
  const std::string page = dir + "/page.bmp", table = dir + "/table.lut", none = dir + "/none.ppm";
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{none, print, table}, "No such file"},
      {{page, none, table}, "No such file"},
      {{page, print, none}, "No such file"},
      {{page, dir, table}, "directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    EXPECT_EQ(Run(c.args), 3) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find("580 x 480"), std::string::npos) << said;
  }
}

}  // namespace
