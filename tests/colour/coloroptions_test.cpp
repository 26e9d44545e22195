// "clropt.dat" in the imaging folder: defaults without it, the four letters
// and the density numbers, malformed files, and the keep-precision switch.
#include "colour/tn_coloroptions.h"
#include "colour/tn_iccfile.h"
#include "foundation/data_root_fixture.h"
#include "foundation/foundation_fixture.h"

// The options file lives in the imaging folder of the fixture's data root.
class ColorOptionsTest : public DataRootTest {
 protected:
  static std::string OptionsPath() { return std::string(kImaging) + "clropt.dat"; }
};

// A missing file is reported by return value, not thrown. Fields set beforehand are put back to
// the defaults: optimize 1, keepPrecision 0 and useFileDensity 0.
TEST_F(ColorOptionsTest, AbsentFileKeepsTheDefaults) {
  TNColorOptions o;
  o.optimize = 0;
  o.keepPrecision = 1;
  EXPECT_EQ(TNReadColorOptions(o), TN_DATA_FILE);
  EXPECT_EQ(o.optimize, 1);
  EXPECT_EQ(o.keepPrecision, 0);
  EXPECT_EQ(o.useFileDensity, 0);
  EXPECT_FALSE(TNColorOptionsActive());
}

// Letters are read without regard to case. Only N or n turns optimize off (Q leaves it on), and
// the last newline is optional. Here Active is false exactly where optimize is 1 and both other
// switches are 0.
TEST_F(ColorOptionsTest, LettersSetTheSwitches) {
  struct Case {
    const char* text;
    std::uint8_t optimize, fileDensity, letter4;
    bool active;
  } cases[] = {
      {"y,n,n,n\n0,0,0,0\n0\n4\n", 1, 0, 0, false},
      {"Y,N,N,N\n0,0,0,0\n0\n4", 1, 0, 0, false},
      {"N,N,N,N\n0,0,0,0\n0\n4\n", 0, 0, 0, true},
      {"n,x,n,n\n0,0,0,0\n0\n4\n", 0, 0, 0, true},
      {"Y,N,Y,N\n1.35,1.0,0.0,2.3\n0\n4\n", 1, 1, 0, true},
      {"Q,N,N,y\n0,0,0,0\n7.5\n4\n", 1, 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(OptionsPath(), c.text);
    TNColorOptions o;
    ASSERT_EQ(TNReadColorOptions(o), 0);
    EXPECT_EQ(o.optimize, c.optimize);
    EXPECT_EQ(o.useFileDensity, c.fileDensity);
    EXPECT_EQ(o.letter4, c.letter4);
    EXPECT_EQ(o.keepPrecision, 0);
    EXPECT_EQ(TNColorOptionsActive(), c.active);
  }
  TNColorOptions o;
  WriteFile(OptionsPath(), "Y,N,Y,N\n1.35,1.0,0.0,2.3\n0\n4\n");
  TNReadColorOptions(o);
  // The second line's four numbers land in densityParams in file order.
  EXPECT_EQ(o.densityParams[0], 1.35);
  EXPECT_EQ(o.densityParams[1], 1.0);
  EXPECT_EQ(o.densityParams[2], 0.0);
  EXPECT_EQ(o.densityParams[3], 2.3);
}

// Each malformed file throws TN_COLOR_OPTIONS. The struct keeps its defaults, and
// TNColorOptionsActive throws too instead of answering.
TEST_F(ColorOptionsTest, MalformedFilesAre225) {
  const char* bad[] = {
      "Y, N, N, N\n0,0,0,0\n0\n4\n",  // blanks after the commas
      "Y,N,N,N\n0,0,0,0\n0\n3\n",     // every item read, wrong format number
      "Y,N,N,N\n0,0,0\n0\n4\n",       // three numbers
      "Y,N,N\n",                      // cut short
      "",                             // empty
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    WriteFile(OptionsPath(), text);
    TNColorOptions o;
    EXPECT_EQ(StatusOf([&] { TNReadColorOptions(o); }), TN_COLOR_OPTIONS);
    EXPECT_EQ(o.optimize, 1) << "the switches keep their defaults";
    EXPECT_EQ(StatusOf([] { TNColorOptionsActive(); }), TN_COLOR_OPTIONS);
  }
}

// The second letter y turns keepPrecision on. TNKeepLutPrecision stays true after the file is
// removed and read again, even though the struct's keepPrecision goes back to 0.
TEST_F(ColorOptionsTest, KeepPrecisionStaysOnAfterTheFileIsGone) {
  EXPECT_FALSE(TNKeepLutPrecision());
  WriteFile(OptionsPath(), "Y,y,N,N\n0,0,0,0\n0\n4\n");
  TNColorOptions o;
  ASSERT_EQ(TNReadColorOptions(o), 0);
  EXPECT_EQ(o.keepPrecision, 1);
  EXPECT_TRUE(TNKeepLutPrecision());
  ASSERT_EQ(TNRemoveFile(OptionsPath().c_str()), 0);
  EXPECT_EQ(TNReadColorOptions(o), TN_DATA_FILE);
  EXPECT_EQ(o.keepPrecision, 0);
  EXPECT_TRUE(TNKeepLutPrecision());
}

// With the registry cleared there is no imaging folder to look in, and the read throws
// TN_DATA_LOCATION.
TEST_F(ColorOptionsTest, MissingImagingFolderSettingIs79) {
  platform::clearRegistry();
  TNColorOptions o;
  EXPECT_EQ(StatusOf([&] { TNReadColorOptions(o); }), TN_DATA_LOCATION);
}
