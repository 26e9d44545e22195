// Loading the FlashPix library from a program outside bin/, so the real
// libqelfpx.so beside the other programs is not found: without any library
// 214 (detail 204, "qelfpx.dll"), with one that lacks an entry point 215;
// either way the use count is as it was and nothing stays loaded.
#include <cstdlib>

#include "files/files_fixture.h"
#include "files/tn_fpxfile.h"

using namespace filestest;

namespace {

class FpxLoadTest : public FilesTest {};

TEST_F(FpxLoadTest, MissingLibraryOrEntryPoint) {
  struct Case {
    const char* what;
    const char* folder;
    int status;
  } cases[] = {
      {"no library", FPX_EMPTY_DIR, 214},
      {"an entry point missing", FPX_STUB_DIR, 215},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("VIVORA_LIBDIR", c.folder, 1);
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(Path("x.fpx"), TN_FORMAT_FPX));
    std::uint8_t options[8] = {};
    link->SetAttribute(TN_TAG_FPX_READ_OPTIONS, 8, options);
    TNImageFile* file = nullptr;
    EXPECT_EQ(OpenImageFile(link.Get(), TN_FILE_READ, &file), c.status);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(FpxUserCount(), 0u);
    EXPECT_FALSE(IsFpxLoaded());
    if (c.status == 214) {
      EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_IO);
      EXPECT_STREQ(TNLastError::Text(), "qelfpx.dll");
    }
  }
}

}  // namespace
