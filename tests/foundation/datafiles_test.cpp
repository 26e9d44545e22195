// Data locations from the registry and their override, and the checked file
// helpers.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "data_root_fixture.h"
#include "foundation/tn_datafiles.h"

namespace {

using DataLocations = DataRootTest;

// The name is copied into a path-sized buffer, which fn prefixes in place. The status comes back
// through the pointer, and on failure the buffer still holds the bare name.
std::string Prefixed(std::uint16_t (*fn)(char*, std::size_t), const char* name,
                     std::uint16_t* status) {
  char buffer[kTNPathSize];
  std::snprintf(buffer, sizeof buffer, "%s", name);
  *status = fn(buffer, sizeof buffer);
  return buffer;
}

TEST_F(DataLocations, FoldersComeFromTheRegistry) {
  char folder[kTNFolderSize];
  TNReadDataLocation(kTNCommonFilesLocation, folder, sizeof folder);
  EXPECT_STREQ(folder, kCommon);
  std::uint16_t status = 1;
  // The status starts at 1 so that the 0 checked below proves the helper wrote it.
  EXPECT_EQ(Prefixed(TNImagingPath, "redeye.dat", &status), "C:\\TNV\\Imaging\\redeye.dat");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Prefixed(TNToolboxPath, "t0000000.tre", &status), "C:\\TNV\\Toolbox\\t0000000.tre");
  EXPECT_EQ(status, 0);
}

TEST_F(DataLocations, OverrideReachesOnlyTheToolboxPath) {
  // The override changes only what TNToolboxPath answers. TNImagingPath and reads of the registry
  // still give the registered folders.
  TNSetDataLocationOverride("C:\\Elsewhere\\TNV_DATA\\");
  std::uint16_t status = 1;
  EXPECT_EQ(Prefixed(TNToolboxPath, "t0000001.tre", &status),
            "C:\\Elsewhere\\TNV_DATA\\t0000001.tre");
  EXPECT_EQ(Prefixed(TNImagingPath, "NSWTAB.DAT", &status), "C:\\TNV\\Imaging\\NSWTAB.DAT");
  char folder[kTNFolderSize];
  TNReadDataLocation(kTNToolboxFilesLocation, folder, sizeof folder);
  EXPECT_STREQ(folder, kToolbox) << "reading the registry ignores the override";
  TNReadDataLocation(kTNCommonFilesLocation, folder, sizeof folder);
  EXPECT_STREQ(folder, kCommon);

  TNClearDataLocationOverride();
  EXPECT_EQ(Prefixed(TNToolboxPath, "t0000001.tre", &status), "C:\\TNV\\Toolbox\\t0000001.tre");
}

TEST_F(DataLocations, FolderWithoutSeparatorGetsOne) {
  // Both the registered folder and the override lack a trailing backslash, and each gets one
  // before the name is appended.
  Register(kTNToolboxFilesLocation, "C:\\TNV\\Trees");
  TNSetDataLocationOverride("C:\\Over");
  std::uint16_t status = 1;
  EXPECT_EQ(Prefixed(TNToolboxPath, "a.tre", &status), "C:\\Over\\a.tre");
  TNClearDataLocationOverride();
  EXPECT_EQ(Prefixed(TNToolboxPath, "a.tre", &status), "C:\\TNV\\Trees\\a.tre");
}

TEST_F(DataLocations, MissingLocationIs79WithTheKeyPath) {
  // With the registry empty, the read throws 79 with detail -1, and the last-error text holds the
  // registry key path of the location.
  platform::clearRegistry();
  char folder[kTNFolderSize];
  EXPECT_EQ(StatusAndDetail([&] { TNReadDataLocation(kTNImagingFilesLocation, folder, 256); }),
            std::make_pair(79, -1));
  EXPECT_STREQ(TNLastError::Text(), "Software\\Kestrin Imaging\\TNV\\1.0\\Imaging_Files_Location");
  // The prefixing helpers answer the status instead of throwing.
  std::uint16_t status = 0;
  EXPECT_EQ(Prefixed(TNImagingPath, "x.dat", &status), "x.dat");
  EXPECT_EQ(status, 79);
}

TEST_F(DataLocations, TooLongIsRefused) {
  // A 300-character folder is refused with 188, and no override is left set.
  const std::string longFolder = "C:\\" + std::string(300, 'f') + "\\";
  EXPECT_EQ(StatusAndDetail([&] { TNSetDataLocationOverride(longFolder.c_str()); }).first, 188);
  EXPECT_FALSE(TNIsDataLocationOverridden());
  // A name that no longer fits its buffer once prefixed.
  char name[24] = "a-rather-long-name.dat";
  EXPECT_EQ(TNImagingPath(name, sizeof name), 188);
  EXPECT_STREQ(name, "a-rather-long-name.dat");
}

using FileHelpers = DataRootTest;

TEST_F(FileHelpers, NamesAreFoundWhateverTheirCase) {
  // The file is written in upper case; the lookups and the open below use other cases and still
  // find it.
  WriteFile("C:\\TNV\\Imaging\\NSWTAB.DAT", "table");
  EXPECT_TRUE(TNFileExistsIn(kImaging, "nswtab.dat"));
  EXPECT_FALSE(TNFileExistsIn(kImaging, "redeye.dat"));
  TNFilePtr f(TNOpenFile("C:\\tnv\\imaging\\Nswtab.dat", "rb"));
  ASSERT_TRUE(f);
  EXPECT_EQ(TNFileLength(f.get()), 5);
  EXPECT_EQ(std::fgetc(f.get()), 't') << "left at the start";
}

TEST_F(FileHelpers, DeleteFileInRemovesReadOnlyFilesAndIgnoresMissingOnes) {
  WriteFile("C:\\TNV\\Toolbox\\t0000001.tre", "tree");
  // The Windows path maps to this place under the test's root folder. chmod 0444 makes the file
  // read-only before the delete.
  const std::string local = root_ + "/c/TNV/Toolbox/t0000001.tre";
  ASSERT_EQ(::chmod(local.c_str(), 0444), 0);
  EXPECT_EQ(TNDeleteFileIn(kToolbox, "T0000001.TRE"), 0);
  EXPECT_FALSE(TNFileExistsIn(kToolbox, "t0000001.tre"));
  // Deleting a file that is no longer there still answers 0, whereas TNRemoveFile on a missing
  // file answers -1.
  EXPECT_EQ(TNDeleteFileIn(kToolbox, "t0000001.tre"), 0);
  EXPECT_EQ(TNRemoveFile("C:\\TNV\\Toolbox\\none.tre"), -1);
}

TEST_F(FileHelpers, ReadTagWrongTagIs203AndShortReadIs204) {
  WriteFile("C:\\TNV\\Common\\xf.bin", "XFCF");
  WriteFile("C:\\TNV\\Common\\short.bin", "XF");
  TNFilePtr f(TNOpenFile("C:\\TNV\\Common\\xf.bin", "rb"));
  // A wrong tag gives 66 with detail 203 and empty text. The stream is then rewound, so the right
  // tag is read from the start.
  EXPECT_EQ(StatusAndDetail([&] { TNReadTag(f.get(), "XFCL", 4); }), std::make_pair(66, 203));
  EXPECT_STREQ(TNLastError::Text(), "");
  TNSeekChecked(f.get(), 0, SEEK_SET);
  EXPECT_EQ(StatusAndDetail([&] { TNReadTag(f.get(), "XFCF", 4); }).first, 0);
  TNFilePtr s(TNOpenFile("C:\\TNV\\Common\\short.bin", "rb"));
  // The file holds only two bytes, so the four-byte tag read is short: 66 with detail 204.
  EXPECT_EQ(StatusAndDetail([&] { TNReadTag(s.get(), "XFCL", 4); }), std::make_pair(66, 204));
}

TEST_F(FileHelpers, CheckedReadWriteAndSeek) {
  TNFilePtr w(TNOpenFile("C:\\TNV\\Common\\data.bin", "wb"));
  ASSERT_TRUE(w);
  const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  // Three items of two bytes each are written, and the count of items is answered. reset closes
  // the file before it is reopened for reading.
  EXPECT_EQ(TNWriteChecked(bytes, 2, 3, w.get()), 3u);
  w.reset();

  TNFilePtr r(TNOpenFile("C:\\TNV\\Common\\data.bin", "rb"));
  std::uint8_t back[8] = {};
  EXPECT_EQ(TNReadChecked(back, 2, 3, r.get()), 3u);
  EXPECT_EQ(std::memcmp(back, bytes, 6), 0);
  TNSeekChecked(r.get(), 4, SEEK_SET);
  // From offset 4, only 2 of the 6 bytes remain, so reading two 2-byte items is short.
  EXPECT_EQ(StatusAndDetail([&] { TNReadChecked(back, 2, 2, r.get()); }), std::make_pair(66, 204));
  EXPECT_EQ(StatusAndDetail([&] { TNSeekChecked(r.get(), -10, SEEK_SET); }),
            std::make_pair(190, 204));
  EXPECT_EQ(StatusAndDetail([&] { TNWriteChecked(bytes, 1, 6, r.get()); }),
            std::make_pair(67, 204));
  // release hands the FILE to TNCloseFile, so TNFilePtr does not close it a second time.
  EXPECT_EQ(TNCloseFile(r.release()), 0);
}

}  // namespace

namespace {

TEST_F(FileHelpers, FreeAndNullReleasesPoolBlocks) {
  auto* block = static_cast<std::uint8_t*>(TNPoolAlloc(TNScratchPool, 64));
  auto** rows = static_cast<std::int16_t**>(TNPoolAlloc(TNScratchPool, 4 * sizeof(void*) + 64));
  EXPECT_GT(TNScratchPool->BytesInUse(), 0u);
  TNFreeAndNull(block);
  TNFreeRowArrayAndNull(rows);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(rows, nullptr);
  // TNFreeAndNull set the pointer to null, so this second call frees nothing, and the scratch pool
  // is back to zero bytes.
  TNFreeAndNull(block);  // null again: nothing happens
  EXPECT_EQ(TNScratchPool->BytesInUse(), 0u);
}

}  // namespace
