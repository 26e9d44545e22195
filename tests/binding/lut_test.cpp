// CLut and CSendLut against the emulated printer: the table chosen for film
// type, temperature and intensity, its bytes as they arrive, and the refusals.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/lut_file.h"
#include "film_model.h"
#include "printer/image.h"
#include "printer/lut.h"
#include "printer/orvane.h"
#include "printer_fixture.h"

namespace {

// Each test gets its own copy of the generated tables; folder is where they were copied, so a test
// can read the expected bytes or truncate and delete the very files the printer side opens.
class Lut : public EmulatedStandIn {
 protected:
  void SetUp() override {
    EmulatedStandIn::SetUp();
    // The base SetUp runs first so the emulator and root exist; only then are the tables copied
    // in.
    folder = installLuts();
  }
  void setTemperature(int t) {
    // The temperature byte lives in the emulated module 129 and CLut reads it when it is
    // constructed (the test asserts getTemperature right after), so this must be called before the
    // CLut is built.
    withImageModule([&](emu::ImageLutModule& m) { m.setByte(emu::ImageLutModule::kTemperature, static_cast<std::uint8_t>(t)); });
  }
  std::vector<std::uint8_t> received() {
    std::vector<std::uint8_t> bytes;
    // Whatever table module 129 last received; empty when no table was downloaded, as the
    // missing-file test expects.
    withImageModule([&](emu::ImageLutModule& m) { bytes = m.lut(); });
    return bytes;
  }
  static std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, so this returns an empty vector rather than
    // throwing.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // The two-byte LUT commands the printer saw.
  std::size_t lutCommands() {
    std::size_t n = 0;
    // Only Command events of exactly the two bytes 129, 2 count; zero therefore means no table
    // download was even begun.
    for (const auto& e : emulator->transcript().events(emu::EventKind::Command))
      n += e.bytes.size() == 2 && e.bytes[0] == 129 && e.bytes[1] == 2 ? 1 : 0;
    return n;
  }

  std::string folder;
};

TEST_F(Lut, FileChosenByFilmTypeTemperatureAndIntensity) {
  struct Case {
    int film, temperature, intensity;
    const char* file;
  };
  // Film 0 and 3 expect H files, 1 a Z file, 2 a P file; whenever temperature or intensity is
  // above 4, both fall back to 2, e.g. {0, 5, 2} and {2, 9, 9} both expect T2I2.
  const Case cases[] = {
      {0, 3, 1, "HlutT3I1.lut"}, {0, 0, 0, "HlutT0I0.lut"}, {0, 5, 2, "HlutT2I2.lut"},
      {1, 7, 2, "ZlutT2I2.lut"}, {1, 4, 4, "ZlutT4I4.lut"}, {1, 2, 5, "ZlutT2I2.lut"},
      {2, 4, 0, "PlutT4I0.lut"}, {2, 9, 9, "PlutT2I2.lut"}, {2, 1, 3, "PlutT1I3.lut"},
      {3, 3, 3, "HlutT3I3.lut"},
  };
  COrvane device(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Cleared per case so that the single data phase asserted below belongs to this case's
    // download alone.
    emulator->clearDataPhases();
    setTemperature(c.temperature);
    device.setFilmType(c.film);
    CLut lut(MODULE_IMAGE, "LUT", &device);
    ASSERT_EQ(lut.getTemperature(), c.temperature);
    lut.setBrightness(static_cast<BYTE>(c.intensity));
    ASSERT_TRUE(lut.SendLut());
    // Compared character for character, including the doubled separator before the vendor folder.
    const std::string expected = "c:\\Program Files\\Common Files\\\\Kestrin Imaging\\Lutfiles\\" + std::string(c.file);
    EXPECT_EQ(lut.getLutFileName(), expected);
    const auto bytes = fileBytes(folder + "/" + c.file);
    // Guards that the installed file is a whole table, so the byte-for-byte comparison below means
    // something.
    ASSERT_EQ(bytes.size(), emu::LutFile::kSize);
    EXPECT_EQ(received(), bytes) << "the table arrives byte for byte";
    const auto phases = emulator->dataPhases();
    ASSERT_EQ(phases.size(), 1u);
    // One send is one data phase, with code 2.
    EXPECT_EQ(phases[0].code, 2);
  }
  EXPECT_EQ(theLog.getLastError(), 0);
}

TEST_F(Lut, EmptyOrMissingFilesSendNothing) {
  COrvane device(1);
  setTemperature(2);
  CLut lut(MODULE_IMAGE, "LUT", &device);
  // Truncating to zero bytes keeps the file present, so this exercises the empty-file refusal
  // rather than the missing-file one.
  std::ofstream(folder + "/HlutT2I2.lut", std::ios::trunc).close();
  EXPECT_FALSE(lut.SendLut());
  EXPECT_EQ(theLog.getLastError(), ERR_SYSTEM);
  EXPECT_NE(lastFatal().find("is empty"), std::string::npos) << lastFatal();

  // Reset so the second check sees only the error of the removed file.
  theLog.setLastError(0);
  std::filesystem::remove(folder + "/HlutT2I2.lut");
  EXPECT_FALSE(lut.SendLut());
  EXPECT_EQ(theLog.getLastError(), ERR_FILE_MISSING);
  EXPECT_NE(lastFatal().find("HlutT2I2.lut\" failed (2)"), std::string::npos) << lastFatal();
  // Neither refusal issued a LUT command or left a table in the module.
  EXPECT_EQ(lutCommands(), 0u);
  EXPECT_TRUE(received().empty());
}

TEST_F(Lut, PrinterInitAndSendFileFromTheDialog) {
  COrvane device(1);
  CLut lut(MODULE_IMAGE, "LUT", &device);
  // printInit initialises module 129 exactly once.
  ASSERT_TRUE(lut.printInit());
  unsigned inits = 0;
  withImageModule([&](emu::ImageLutModule& m) { inits = m.initialisations(); });
  EXPECT_EQ(inits, 1u);

  platform::setScript({"cancel"});
  // A cancelled dialog sends nothing and issues no LUT command.
  EXPECT_FALSE(lut.sendFile());
  EXPECT_EQ(lutCommands(), 0u);
  const std::string chosen = folder + "/PlutT1I4.lut";
  platform::setScript({chosen});
  ASSERT_TRUE(lut.sendFile());
  // The script is reset so later tests do not receive this answer.
  platform::resetScript();
  EXPECT_EQ(lut.getLutFileName(), chosen);
  EXPECT_EQ(received(), fileBytes(chosen));
}

TEST_F(Lut, PrintIsExposedThroughTheDownloadedTable) {
  COrvane device(1);
  setTemperature(4);
  device.setFilmType(FILM_HALCYN_PLUS);
  CLut lut(MODULE_IMAGE, "LUT", &device);
  lut.setBrightness(0);
  ASSERT_TRUE(lut.SendLut());
  BITMAPINFOHEADER header{};
  header.biWidth = 580;
  header.biHeight = 480;
  CImage image(MODULE_IMAGE, "Image", header, 0, &device);
  // The whole bitmap, getDibSize bytes, is grey 200 and is copied in one call starting from a null
  // position.
  std::vector<BYTE> grey(static_cast<std::size_t>(image.getDibSize()), 200);
  image.copyBits(nullptr, grey.data(), grey.size());
  ASSERT_TRUE(image.send());
  ASSERT_TRUE(image.printImage());
  std::vector<std::string> files;
  withImageModule([&](emu::ImageLutModule& m) { files = m.printFiles(); });
  ASSERT_EQ(files.size(), 1u);
  const auto ppm = fileBytes(files[0]);
  // Exposed through the table for film type 2, temperature 4 and intensity
  // 0, onto that film.
  const film::FilmPrint onFilm(film::FilmOfType(2), emu::makeLut('P', 4, 0).exposure);
  const std::uint8_t grey200[3] = {200, 200, 200};
  std::uint8_t want[3];
  onFilm.Render(grey200, want);
  ASSERT_GE(ppm.size(), 3u);
  // Every pixel is the same grey, so the last three bytes of the PPM stand for the whole print and
  // need no header parsing.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(ppm[ppm.size() - 3 + c], want[c]) << "colour " << c;
}

} // namespace
