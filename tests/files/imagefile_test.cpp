// The file base and the factory: which formats open, which statuses come
// back, names and modes.
#include <string>

#include "files/files_fixture.h"
#include "files/tn_bmpfile.h"
#include "foundation/tn_pool.h"

using namespace filestest;

namespace {

class ImageFileTest : public FilesTest {
 protected:
  // A valid 2 x 2 BMP in the temporary folder.
  std::string SmallBmp() {
    // A fresh 2 x 2 BMP is written on every call, so each test gets its own valid input.
    const std::string path = Path("small.bmp");
    WriteBytes(path, BmpBytes(MakePicture(2, 2)).Build());
    return path;
  }
};

TEST_F(ImageFileTest, FactoryStatusesLeaveOutNull) {
  const std::string bmp = SmallBmp();
  // Formats 1 and 14 are not supported and modes 2 and -1 are out of range. TIFF needs its option
  // byte, FlashPix needs read options to read (mode 0) and write options to write (mode 1), and a
  // BMP opened as TIFF fails on its data.
  struct Case {
    const char* what;
    std::int32_t format;
    std::int32_t mode;
    bool option;
    int status;
  } cases[] = {
      {"format 1 is no format", 1, 0, true, TN_NOT_SUPPORTED},
      {"format 14 is the base's", 14, 0, true, TN_NOT_SUPPORTED},
      {"mode 2", TN_FORMAT_BMP, 2, true, TN_PARAM_RANGE},
      {"mode -1", TN_FORMAT_BMP, -1, true, TN_PARAM_RANGE},
      {"TIFF without its option byte", TN_FORMAT_TIFF, 0, false, TN_ATTR_ABSENT},
      {"a BMP is no TIFF", TN_FORMAT_TIFF, 0, true, TN_DATA_FILE},
      {"a BMP is no JPEG", TN_FORMAT_JPEG, 0, true, TN_OK},
      {"FlashPix without read options", TN_FORMAT_FPX, 0, true, TN_ATTR_ABSENT},
      {"FlashPix without write options", TN_FORMAT_FPX, 1, true, TN_ATTR_ABSENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(bmp, c.format, c.option));
    TNImageFile* file = nullptr;
    EXPECT_EQ(OpenImageFile(link.Get(), c.mode, &file), c.status);
    // JPEG looks at its data only when the header is read.
    EXPECT_EQ(file != nullptr, c.status == TN_OK);
    TNObject::Destroy(file);
  }
}

TEST_F(ImageFileTest, FactoryNeedsNameAndFormatOfTheirLengths) {
  TNImageFile* file = nullptr;
  // A link with no attributes lacks the format, and the link in the next case lacks the name.
  TNRef<TNLink> empty = TNRef<TNLink>::Adopt(new TNLink(TN_LINK_FIXED));
  EXPECT_EQ(OpenImageFile(empty.Get(), 0, &file), TN_ATTR_ABSENT);

  SetInt(empty.Get(), TN_TAG_FILE_FORMAT, TN_FORMAT_BMP);
  EXPECT_EQ(OpenImageFile(empty.Get(), 0, &file), TN_ATTR_ABSENT) << "no file name";

  TNRef<TNLink> shortFormat = TNRef<TNLink>::Adopt(FileLink(SmallBmp(), TN_FORMAT_BMP));
  // A format of the wrong length is refused even though its value names BMP; the old 4-byte
  // attribute is removed first so that the one-byte one takes its place.
  const std::uint8_t one = 2;
  shortFormat->Attributes().Remove(TN_TAG_FILE_FORMAT);
  shortFormat->SetAttribute(TN_TAG_FILE_FORMAT, 1, &one);
  EXPECT_EQ(OpenImageFile(shortFormat.Get(), 0, &file), TN_ATTR_LENGTH);
  EXPECT_EQ(file, nullptr);
}

TEST_F(ImageFileTest, FactoryOpensBmpForReadingAndWriting) {
  TNImageFile* file = nullptr;
  TNRef<TNLink> in = TNRef<TNLink>::Adopt(FileLink(SmallBmp(), TN_FORMAT_BMP, false));
  ASSERT_EQ(OpenImageFile(in.Get(), 0, &file), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->ClassId(), TN_CLASS_BMP_FILE);
  EXPECT_EQ(file->Format(), TN_FORMAT_BMP);
  EXPECT_EQ(file->Mode(), 0);
  EXPECT_EQ(file->Granularity(), 1);
  char* name = file->GetName();
  EXPECT_STREQ(name, Path("small.bmp").c_str());
  // GetName returns a copy from the pool, which the caller frees with TNPoolFree.
  TNPoolFree(name);
  TNObject::Destroy(file);

  file = nullptr;
  TNRef<TNLink> out = TNRef<TNLink>::Adopt(FileLink(Path("new.bmp"), TN_FORMAT_BMP));
  // Mode 1 creates the file, so it exists once the object is destroyed.
  ASSERT_EQ(OpenImageFile(out.Get(), 1, &file), 0);
  EXPECT_EQ(file->Mode(), 1);
  TNObject::Destroy(file);
  EXPECT_TRUE(std::filesystem::exists(Path("new.bmp")));
}

TEST_F(ImageFileTest, MissingFileIsStatus65WithItsName) {
  const std::string path = Path("absent.bmp");
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(path, TN_FORMAT_BMP));
  TNImageFile* file = nullptr;
  EXPECT_EQ(OpenImageFile(link.Get(), 0, &file), TN_DATA_FILE);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(TNLastError::Code(), TN_DATA_FILE);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_IMAGE_FILE);
  // The record keeps the name's first 63 characters.
  EXPECT_EQ(std::string(TNLastError::Text()), path.substr(0, TNLastError::kTextSize - 1));

  TNRef<TNLink> folder = TNRef<TNLink>::Adopt(FileLink(Path("no/such/folder/x.bmp"), TN_FORMAT_BMP));
  // A file that cannot be created in a missing folder gets the same TN_DATA_FILE status as a
  // missing file opened for reading.
  EXPECT_EQ(OpenImageFile(folder.Get(), 1, &file), TN_DATA_FILE) << "cannot be created";
}

TEST_F(ImageFileTest, NamesUpTo254CharactersAreAccepted) {
  // 254 characters are accepted and 255 are refused, both directly and through the factory.
  const std::string ok(254, 'n');
  EXPECT_EQ(StatusOf([&] { TNBmpFile file(ok.c_str(), 0); }), 0);
  const std::string tooLong(255, 'n');
  EXPECT_NE(StatusOf([&] { TNBmpFile file(tooLong.c_str(), 0); }), 0);

  // Through the factory: refused, and out stays null.
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(tooLong, TN_FORMAT_BMP));
  TNImageFile* file = nullptr;
  EXPECT_NE(OpenImageFile(link.Get(), 0, &file), 0);
  EXPECT_EQ(file, nullptr);
}

TEST_F(ImageFileTest, ModeIsCheckedWithANameAndOnOpen) {
  // With a name, a bad mode is refused at construction and the name goes into the error text.
  EXPECT_EQ(StatusOf([] { TNBmpFile file("x.bmp", 5); }), TN_FILE_MODE);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_TEXT);
  EXPECT_STREQ(TNLastError::Text(), "x.bmp");

  // Without a name any mode is taken; opening then fails for the empty name.
  TNBmpFile unnamed(nullptr, 5);
  EXPECT_EQ(StatusOf([&] { unnamed.Open(); }), TN_NO_FILE_NAME);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_IMAGE_FILE);

  unnamed.SetName("y.bmp");
  // Once a name is set, the mode that construction let through is refused at Open.
  EXPECT_EQ(StatusOf([&] { unnamed.Open(); }), TN_FILE_MODE);
}

TEST_F(ImageFileTest, OpeningTwiceIs197) {
  TNBmpFile file(SmallBmp().c_str(), 0);
  ASSERT_TRUE(file.Open());
  EXPECT_EQ(StatusOf([&] { file.Open(); }), TN_ALREADY_OPEN);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_IMAGE_FILE);
  // Close returns true once and then false, because nothing is open.
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Close()) << "nothing left to close";
}

TEST_F(ImageFileTest, DescriptionAttributeFailureReleasesTheLink) {
  auto* link = new TNLink(TN_LINK_FIXED);
  // The extra reference keeps the link alive after the failing call; a count of 1 afterwards shows
  // that the call released the other reference, and Release drops the last one.
  link->Retain();  // keep one reference to look at afterwards
  std::uint8_t v[4] = {};
  TNImageFile::SetDescriptionAttribute(link, TN_TAG_COLOUR_SPACE, 4, v, false);
  // The second call fails with TN_ATTR_READONLY because the attribute was already set by the
  // first.
  EXPECT_EQ(StatusOf([&] { TNImageFile::SetDescriptionAttribute(link, TN_TAG_COLOUR_SPACE, 4, v, false); }),
            TN_ATTR_READONLY);
  EXPECT_EQ(link->RefCount(), 1u);
  TNRefObject::Release(link);
}

}  // namespace
