// The exported library-wide functions through a run-time binding: the guard
// table, initialise and terminate with the data-file check, version texts,
// data-location override and data removal, status texts, MMX switch, colour
// cache and look-up-table precision.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qelmix_harness.h"

namespace {

using ApiGuards = QelmixApiTest;
using ApiInitialize = QelmixApiTest;
using ApiDataLocation = QelmixApiTest;
using ApiSettings = QelmixApiTest;
using ApiStatusText = QelmixApiTest;

// A failure that leaves 188 with detail -1 in the last-error record, without
// needing the library to be initialised.
void LeaveLastError() {
  // A 300-character folder is refused with 188 before any initialisation check, which leaves
  // detail -1. The guard test then reads detail 188 again: -1 means the call under test left the
  // record alone, and -2 means it cleared it on entry.
  const std::string longFolder(300, 'x');
  ASSERT_EQ(TN(TNVOverrideDataLocation)(longFolder.c_str()), 188);
  ASSERT_EQ(TN(TNGetLastErrorAdd)(188), -1);
}

struct GuardCase {
  const char* name;
  std::function<int()> nullArguments;  // the call with every pointer null
  int beforeInit;                      // answer before TNVInitialize, pointers given
  int withNulls;                       // answer once initialised, pointers null
  // When valid is set, this tells whether that call resets the last-error record even though it is
  // refused for want of initialisation.
  bool clearsLastError;
  std::function<int()> valid;          // the call with valid pointers
};

std::vector<GuardCase> GuardCases() {
  // These are static so the captureless lambdas can reach them, and the pointers they pass stay
  // valid after GuardCases returns.
  static char buffer[256];
  static int32_t length, mode, size, precision;
  static TNInstructions record;
  static TNFpxInfo fpxInfo;
  // TNSetColorCache and TNSetColorLutPrecision take no pointers, so their "null" call is a valid
  // one and answers 0 once initialised. TNVOverrideDataLocation answers 181 even before
  // initialisation and has no valid call, so only its null check runs.
  return {
      {"TNGetStatusDescription", [] { return TN(TNGetStatusDescription)(nullptr, nullptr, 65); }, 183, 181, false,
       [] {
         // The length is in and out: it goes in as the capacity and comes back as the text length.
         // So it is reset before every call.
         length = sizeof buffer;
         return TN(TNGetStatusDescription)(buffer, &length, 65);
       }},
      {"TNGetColorCache", [] { return TN(TNGetColorCache)(nullptr, nullptr, nullptr); }, 183, 181, true,
       [] { return TN(TNGetColorCache)(&mode, &size, &precision); }},
      {"TNSetColorCache", [] { return TN(TNSetColorCache)(0, 1 << 18, 0); }, 183, 0, true,
       [] { return TN(TNSetColorCache)(0, 1 << 18, 0); }},
      {"TNSetColorLutPrecision", [] { return TN(TNSetColorLutPrecision)(1); }, 183, 0, true,
       [] { return TN(TNSetColorLutPrecision)(1); }},
      {"TNReadInstructionsToCStruct", [] { return TN(TNReadInstructionsToCStruct)(nullptr, nullptr); }, 183, 181,
       false /* tested before the reset */, [] { return TN(TNReadInstructionsToCStruct)(&record, "missing.txt"); }},
      {"TNVOverrideDataLocation", [] { return TN(TNVOverrideDataLocation)(nullptr); }, 181, 181, true, nullptr},
      {"TNGetFpxInfo", [] { return TN(TNGetFpxInfo)(nullptr, nullptr); }, 183, 181, false,
       [] { return TN(TNGetFpxInfo)("missing.fpx", &fpxInfo); }},
  };
}

TEST_F(ApiGuards, EveryExportAnswersItsGuards) {
  for (const GuardCase& c : GuardCases()) {
    SCOPED_TRACE(c.name);
    // The record is put in a known state before every call, so the -1/-2 reading afterwards can
    // only come from that call.
    LeaveLastError();
    EXPECT_EQ(c.nullArguments(), c.beforeInit) << "before initialisation, null pointers";
    if (c.valid) {
      LeaveLastError();
      // Valid pointers still get the uninitialised answer, so the null check does not run ahead of
      // the initialisation guard in those exports.
      EXPECT_EQ(c.valid(), c.beforeInit) << "before initialisation";
      EXPECT_EQ(TN(TNGetLastErrorAdd)(188), c.clearsLastError ? -2 : -1) << "last-error record on entry";
    }
  }
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  for (const GuardCase& c : GuardCases()) {
    SCOPED_TRACE(c.name);
    // The answers are read again after initialisation, when null pointers must give 181 in place
    // of 183.
    EXPECT_EQ(c.nullArguments(), c.withNulls) << "initialised, null pointers";
  }
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

TEST_F(ApiGuards, UnguardedExportsWorkBeforeInitialisation) {
  LeaveLastError();
  EXPECT_STREQ(TN(TNVGetBuildNumber)(), "171");
  EXPECT_EQ(TN(TNGetLastErrorAdd)(188), -1) << "the build number leaves the record alone";
  EXPECT_EQ(TN(TNGetBriefError)(65), 5);
  EXPECT_EQ(TN(TNGetBriefError)(233), 17);
  EXPECT_EQ(TN(TNGetBriefError)(-5), 17);
  // With no override in force, the restore count is already 0.
  EXPECT_EQ(TN(TNVRestoreDataLocation)(), 0u);
  TN(TNUsingMMX)();
  TN(TNSetMMX)(1);
  EXPECT_EQ(TN(TNGetLastErrorAdd)(188), -1) << "brief class, restore and MMX leave the record alone";
  EXPECT_STREQ(TN(TNVGetVersionNumber)(), "1.94");
  // Of the calls here, only the version-number query resets the last-error record. The build
  // number and the others before it leave it alone.
  EXPECT_EQ(TN(TNGetLastErrorAdd)(188), -2) << "the version number clears the record";
  EXPECT_EQ(TN(TNGetColorLutPrecision)(), 1);
  EXPECT_EQ(TN(TNRemoveTNVData)(nullptr), 0) << "no initialisation guard";
  EXPECT_EQ(TN(TNVTerminate)(), 0) << "terminate without initialise does nothing";
  TNInstructions record;
  std::memset(&record, 0, sizeof record);
  EXPECT_EQ(TN(TNTaskInitInstructions)(&record), 0);
  // The null check still applies without initialisation.
  EXPECT_EQ(TN(TNTaskInitInstructions)(nullptr), 181);
}

TEST_F(ApiGuards, LibraryWideExportsAreOfferedByName) {
  for (const char* name :
       {"TNVInitialize", "TNVTerminate", "TNVGetVersionNumber", "TNVGetBuildNumber", "TNVOverrideDataLocation",
        "TNVRestoreDataLocation", "TNRemoveTNVData", "TNGetStatusDescription", "TNGetBriefError",
        "TNGetLastErrorAdd", "TNSetMMX", "TNUsingMMX", "TNSetColorCache", "TNGetColorCache",
        "TNSetColorLutPrecision", "TNGetColorLutPrecision", "TNTaskInitInstructions",
        "TNReadInstructionsToCStruct", "TNGetFpxInfo"})
    EXPECT_TRUE(QelmixLibrary::Has(name)) << name;
}

// Initialise and terminate keep a count. Only the terminate that brings it back to zero shuts the
// library down, which shows as 183 from a guarded call. Extra terminates leave it at zero.
TEST_F(ApiInitialize, NestedCallsOnlyMoveTheCount) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  EXPECT_EQ(TN(TNVTerminate)(), 0);
  EXPECT_EQ(TN(TNSetColorLutPrecision)(1), 0) << "still initialised after the inner terminate";
  EXPECT_EQ(TN(TNVTerminate)(), 0);
  EXPECT_EQ(TN(TNSetColorLutPrecision)(1), 183) << "the outer terminate shuts the library down";
  EXPECT_EQ(TN(TNVTerminate)(), 0) << "one terminate too many does nothing";
  EXPECT_EQ(TN(TNSetColorLutPrecision)(1), 183);
}

TEST_F(ApiInitialize, MissingDataFileKeepsPoolsAndCount) {
  struct Case {
    const char* file;
    const char* folder;
    int detail;
  } cases[] = {
      {"t0000005.tre", kToolbox, 202},
      {"tnv_stat.txt", kCommon, 204},
      {"nswtab.dat", kImaging, 204},
      {"redeye.dat", kImaging, 204},
      {"cs_ycc_r6.icc", kCommon, 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Local(std::string(c.folder) + c.file);
    const std::string aside = path + ".aside";
    // Only one data file is missing at a time. It is renamed, not deleted, so it can be put back
    // for the next case.
    std::filesystem::rename(path, aside);
    EXPECT_EQ(TN(TNVInitialize)(), 65);
    EXPECT_EQ(TN(TNGetLastErrorAdd)(65), c.detail);
    // A failed initialisation still builds the pools and raises the count, so two terminates are
    // needed to reach the shut-down state.
    EXPECT_EQ(TN(TNSetColorLutPrecision)(1), 0) << "the pools exist: no 183";
    EXPECT_EQ(TN(TNVInitialize)(), 0) << "the count was raised: the nested call does no work";
    EXPECT_EQ(TN(TNVTerminate)(), 0);
    EXPECT_EQ(TN(TNVTerminate)(), 0);
    EXPECT_EQ(TN(TNSetColorLutPrecision)(1), 183);
    // The file is restored so later cases fail only for their own file.
    std::filesystem::rename(aside, path);
  }
}

TEST_F(ApiInitialize, MissingDescriptionNamesTheFile) {
  std::filesystem::remove(Local(std::string(kImaging) + "redeye.dat"));
  ASSERT_EQ(TN(TNVInitialize)(), 65);
  char text[256];
  int32_t length = sizeof text;
  ASSERT_EQ(TN(TNGetStatusDescription)(text, &length, 65), 0);
  EXPECT_NE(std::string(text).find("redeye.dat"), std::string::npos) << text;
  // The length comes back as the text length, without the terminator.
  EXPECT_EQ(length, static_cast<int32_t>(std::strlen(text)));
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

TEST_F(ApiInitialize, UnregisteredFolderFailsWithItsReadStatus) {
  Unregister("Imaging_Files_Location");
  // Without the registered folder, initialisation fails with 79, and a terminate afterwards still
  // answers 0.
  EXPECT_EQ(TN(TNVInitialize)(), 79);
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

TEST_F(ApiStatusText, CapacityAndMissingFile) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  char text[64];
  int32_t length = 0;
  // A capacity of 0 leaves no room even for the terminator, so 32 comes back and nothing is
  // written.
  EXPECT_EQ(TN(TNGetStatusDescription)(text, &length, 14), 32) << "no room: no text";
  std::filesystem::remove(Local(std::string(kCommon) + "tnv_stat.txt"));
  length = 10;
  // The '#' fill makes the string check fail unless a terminator was written inside the capacity.
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(TN(TNGetStatusDescription)(text, &length, 14), 154);
  // A capacity of 10 holds 9 characters and the terminator, hence "Cannot op".
  EXPECT_STREQ(text, "Cannot op") << "the fixed message, cut to the capacity";
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

TEST_F(ApiDataLocation, OverrideNestsAndCleansItsFolder) {
  const std::string a = "C:\\Override\\A\\", b = "C:\\Override\\B\\";
  ASSERT_TRUE(platform::makeFolders(a));
  ASSERT_TRUE(platform::makeFolders(b));
  for (const char* name : {"t0000000.tre", "t0000001.tre", "t0000012.tre", "td000009.tre", "tnv_stat.txt",
                           "nswtab.dat", "redeye.dat", "cs_ycc_r6.icc", "ClrAtom.dat"}) {
    WriteFile(Local(a + name), "x");
    WriteFile(Local(b + name), "x");
  }
  WriteFile(Local(std::string(kImaging) + "cache7.dat"), "swap");

  // The override removes six of the nine named files from the new folder and keeps three. It also
  // removes swap files in the registered imaging folder.
  ASSERT_EQ(TN(TNVOverrideDataLocation)(a.c_str()), 0);
  for (const char* gone : {"t0000001.tre", "t0000012.tre", "td000009.tre", "tnv_stat.txt", "nswtab.dat",
                           "redeye.dat"})
    EXPECT_FALSE(Exists(Local(a + gone))) << gone;
  for (const char* kept : {"t0000000.tre", "cs_ycc_r6.icc", "ClrAtom.dat"})
    EXPECT_TRUE(Exists(Local(a + kept))) << kept;
  EXPECT_FALSE(Exists(Local(std::string(kImaging) + "cache7.dat"))) << "swap files are removed";

  // The override count is now 2. The inner override leaves B untouched, restore counts 2→1→0, and
  // a restore at zero stays at 0.
  ASSERT_EQ(TN(TNVOverrideDataLocation)(b.c_str()), 0);
  EXPECT_TRUE(Exists(Local(b + "t0000001.tre"))) << "a nested override changes nothing";
  EXPECT_EQ(TN(TNVRestoreDataLocation)(), 1u);
  EXPECT_EQ(TN(TNVRestoreDataLocation)(), 0u);
  EXPECT_EQ(TN(TNVRestoreDataLocation)(), 0u);

  // A refused folder is not counted: the next override takes effect.
  EXPECT_EQ(TN(TNVOverrideDataLocation)(std::string(300, 'x').c_str()), 188);
  // The next override counts from zero again, and a folder without a trailing separator still has
  // one added before file names are joined to it.
  ASSERT_EQ(TN(TNVOverrideDataLocation)("C:\\Override\\B"), 0);
  EXPECT_FALSE(Exists(Local(b + "t0000001.tre"))) << "the folder without its separator is the same folder";
  EXPECT_EQ(TN(TNVRestoreDataLocation)(), 0u);
}

TEST_F(ApiDataLocation, RemoveCountsWhatStays) {
  const std::string folder = "C:\\Removal\\";
  ASSERT_TRUE(platform::makeFolders(folder));
  EXPECT_EQ(TN(TNRemoveTNVData)(folder.c_str()), 0) << "an empty folder";
  for (const char* name : {"t0000000.tre", "td000004.tre", "QualCalcNs.dat", "tnv_stat.txt", "cs_ycc_r6.icc",
                           "nswtab.dat", "cache31.dat", "other.dat"})
    WriteFile(Local(folder + name), "x");
  // A folder in a file's place cannot be deleted as a file.
  std::filesystem::create_directories(Local(folder + "redeye.dat/inside"));
  // Callers name the folder without its closing separator too; nothing
  // beside the folder is touched then.
  WriteFile(Local("C:\\Removaltnv_stat.txt"), "x");
  // The return counts the files that stay. Here that is 1: the folder standing in redeye.dat's
  // place. other.dat is not one of the data names, so it is neither removed nor counted.
  EXPECT_EQ(TN(TNRemoveTNVData)("C:\\Removal"), 1);
  // The separator is added before file names, so the file just outside the folder survives.
  EXPECT_TRUE(Exists(Local("C:\\Removaltnv_stat.txt")));
  for (const char* gone : {"t0000000.tre", "td000004.tre", "QualCalcNs.dat", "tnv_stat.txt", "cs_ycc_r6.icc",
                           "nswtab.dat", "cache31.dat"})
    EXPECT_FALSE(Exists(Local(folder + gone))) << gone;
  EXPECT_TRUE(Exists(Local(folder + "other.dat")));
}

TEST_F(ApiDataLocation, AFifoAmongTheSwapFilesHoldsNothingUp) {
  const std::string fifo = Local(std::string(kImaging) + "cache3.dat");
  const std::string a = "C:\\Override\\A\\";
  ASSERT_TRUE(platform::makeFolders(a));
  ::alarm(30);  // each sweep below once waited for a writer that never came
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  EXPECT_EQ(TN(TNVTerminate)(), 0);
  // Each of three paths (termination, override and data removal) must remove the FIFO, so it is
  // recreated before each one.
  EXPECT_FALSE(Exists(fifo)) << "termination";

  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(TN(TNVOverrideDataLocation)(a.c_str()), 0);
  EXPECT_FALSE(Exists(fifo)) << "the override";
  EXPECT_EQ(TN(TNVRestoreDataLocation)(), 0u);

  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(TN(TNRemoveTNVData)(nullptr), 0);
  EXPECT_FALSE(Exists(fifo)) << "data removal";
  ::alarm(0);
}

TEST_F(ApiDataLocation, RemoveWithoutFolderUsesTheRegisteredOnes) {
  Unregister("Imaging_Files_Location");
  // With the imaging folder unregistered, removal still answers 0, clears the other groups and
  // skips that one.
  EXPECT_EQ(TN(TNRemoveTNVData)(nullptr), 0);
  EXPECT_FALSE(Exists(Local(std::string(kToolbox) + "t0000012.tre")));
  EXPECT_FALSE(Exists(Local(std::string(kCommon) + "tnv_stat.txt")));
  EXPECT_TRUE(Exists(Local(std::string(kImaging) + "redeye.dat"))) << "its group is skipped";
}

TEST_F(ApiSettings, ColourCacheAndPrecision) {
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  int32_t mode = -1, size = -1, precision = -1;
  ASSERT_EQ(TN(TNGetColorCache)(&mode, &size, &precision), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(size, 1 << 18);
  EXPECT_EQ(precision, 0);

  // The settings are applied in the order size, mode, precision, stopping at the first bad one.
  // With mode 3, the size 65536 has already taken effect and the mode stays 0.
  EXPECT_EQ(TN(TNSetColorCache)(3, 65536, 1), 229) << "a bad mode";
  ASSERT_EQ(TN(TNGetColorCache)(&mode, &size, &precision), 0);
  EXPECT_EQ(size, 65536) << "the size is set first";
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(precision, 0);

  // Mode 2 is taken and precision 7 is refused. The size 8191 is raised to the 8192 minimum.
  EXPECT_EQ(TN(TNSetColorCache)(2, 8191, 7), 229) << "a bad precision";
  ASSERT_EQ(TN(TNGetColorCache)(&mode, &size, &precision), 0);
  EXPECT_EQ(size, 1 << 13);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(precision, 0);

  struct SizeCase {
    int32_t bytes, expected;
  } sizes[] = {{0, 1 << 13}, {-5, 1 << 13}, {(1 << 17) - 1, 1 << 16}, {1 << 30, 1 << 25}};
  for (const SizeCase& s : sizes) {
    ASSERT_EQ(TN(TNSetColorCache)(1, s.bytes, 2), 0);
    ASSERT_EQ(TN(TNGetColorCache)(&mode, &size, &precision), 0);
    EXPECT_EQ(size, s.expected) << s.bytes;
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(precision, 2);
  }

  // The loop ends on 1, so the two refused codes below must leave precision at 1.
  for (int code : {0, 2, 1}) {
    EXPECT_EQ(TN(TNSetColorLutPrecision)(code), 0);
    EXPECT_EQ(TN(TNGetColorLutPrecision)(), code);
  }
  EXPECT_EQ(TN(TNSetColorLutPrecision)(3), 229);
  EXPECT_EQ(TN(TNSetColorLutPrecision)(-1), 229);
  EXPECT_EQ(TN(TNGetColorLutPrecision)(), 1);
  EXPECT_EQ(TN(TNVTerminate)(), 0);
}

// Whether libqelfpx.so is mapped into this process.
bool FpxLibraryMapped() {
  // If the maps file cannot be opened the answer is false, which fails the check for the loaded
  // state.
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  char line[1024];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps)) found = std::strstr(line, "libqelfpx.so") != nullptr;
  std::fclose(maps);
  return found;
}

TEST_F(ApiInitialize, TerminateUnloadsFlashPix) {
  const std::string file = std::string(::testing::TempDir()) + "/terminate.fpx";
  // The fixture tool writes a 300×200 FlashPix file with 64-pixel tiles, and reading its info
  // loads libqelfpx.so.
  ASSERT_EQ(std::system((std::string(BUILD_DIR) + "/bin/qelfpx-fixture --tile 64 '" + file + "' 300 200").c_str()), 0);
  ASSERT_EQ(TN(TNVInitialize)(), 0);
  TNFpxInfo info;
  ASSERT_EQ(TN(TNGetFpxInfo)(file.c_str(), &info), 0);
  EXPECT_EQ(info.resolutionCount, 4);
  EXPECT_EQ(info.colorSpace, 19);
  EXPECT_TRUE(FpxLibraryMapped()) << "kept loaded until the library is shut down";
  EXPECT_EQ(TN(TNVTerminate)(), 0);
  // The terminate that ends the count also unmaps the FlashPix library.
  EXPECT_FALSE(FpxLibraryMapped());
  std::remove(file.c_str());
}

TEST_F(ApiSettings, MmxSwitch) {
  // Switching MMX off is always honoured. Switching it on is checked only on x86, where the SIMD
  // paths exist.
  TN(TNSetMMX)(0);
  EXPECT_EQ(TN(TNUsingMMX)(), 0);
  TN(TNSetMMX)(1);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(TN(TNUsingMMX)(), 1) << "every x86-64 processor has the SIMD paths";
#endif
}

}  // namespace
