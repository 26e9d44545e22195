// CRtDlgTemp: the template bytes as the dialog manager reads them.
#include <gtest/gtest.h>

#include <string>

#include "platform/window.h"
#include "printer/rt_dlg_temp.h"

namespace {

const BYTE* bytes(const CRtDlgTemp& t) { return static_cast<const BYTE*>(t.getTemplate()); }
// Templates are little-endian: a word is the low byte then the high byte. dwordAt places the word
// at at + 2 above the one at at.
WORD wordAt(const BYTE* p, std::size_t at) { return static_cast<WORD>(p[at] | (p[at + 1] << 8)); }
DWORD dwordAt(const BYTE* p, std::size_t at) { return wordAt(p, at) | (DWORD{wordAt(p, at + 2)} << 16); }

} // namespace

TEST(RtDlgTemp, HeaderHoldsStyleSizeAndTitleThenAlignsTheFirstItem) {
  CRtDlgTemp t("Preview", 3, 4, 580, 480);
  const BYTE* p = bytes(t);
  ASSERT_NE(p, nullptr);
  // The header is style, extended style, item count, x, y, width and height. Then come the menu
  // and class words and the title in 16-bit characters ending in 0.
  EXPECT_EQ(dwordAt(p, 0), 0x90CA0200u);
  EXPECT_EQ(dwordAt(p, 4), 0u);
  EXPECT_EQ(wordAt(p, 8), 0) << "no items yet";
  EXPECT_EQ(wordAt(p, 10), 3);
  EXPECT_EQ(wordAt(p, 12), 4);
  EXPECT_EQ(wordAt(p, 14), 580);
  EXPECT_EQ(wordAt(p, 16), 480);
  EXPECT_EQ(wordAt(p, 18), 0) << "menu";
  EXPECT_EQ(wordAt(p, 20), 0) << "class";
  const std::string title = "Preview";
  for (std::size_t i = 0; i < title.size(); ++i) EXPECT_EQ(wordAt(p, 22 + 2 * i), title[i]);
  EXPECT_EQ(wordAt(p, 22 + 2 * title.size()), 0);
  // 22 + 16 bytes of title = 38, next boundary 40.
  EXPECT_EQ(t.writeOffset(), 40u);
}

TEST(RtDlgTemp, ItemsStartOnFourByteBoundariesAndAreCounted) {
  CRtDlgTemp t("P", 0, 0, 10, 10); // title "P\0": 26 bytes of header, items from 28
  const std::size_t first = t.writeOffset();
  EXPECT_EQ(first, 28u);
  t.addEdit(1, 2, 30, 12, 1027);
  // An item is 18 bytes of style, position, size and id, plus 4 for the 0xFFFF marker and class
  // atom. A word each for the empty title and the creation data makes 26, padded to 28.
  EXPECT_EQ(t.writeOffset() - first, 28u) << "an edit item with its padding";
  t.addComboBox(1, 20, 30, 40, 1015);
  EXPECT_EQ(t.itemCount(), 2);
  const BYTE* p = bytes(t);
  EXPECT_EQ(wordAt(p, 8), 2);

  const std::size_t before = t.writeOffset();
  t.addButton("OK", 5, 6, 40, 14, 1);
  t.addStatic("Copies", 5, 6, 40, 14, 2);
  t.addListBox(5, 6, 40, 14, 3);
  EXPECT_EQ(before % 4, 0u);
  EXPECT_EQ(t.writeOffset() % 4, 0u);

  // The edit item, field by field.
  EXPECT_EQ(dwordAt(p, first), CRtDlgTemp::kEditStyle);
  EXPECT_EQ(dwordAt(p, first + 4), 0u);
  EXPECT_EQ(wordAt(p, first + 8), 1);
  EXPECT_EQ(wordAt(p, first + 10), 2);
  EXPECT_EQ(wordAt(p, first + 12), 30);
  EXPECT_EQ(wordAt(p, first + 14), 12);
  EXPECT_EQ(wordAt(p, first + 16), 1027);
  // 0xFFFF says the class is given as an atom in the next word instead of as a name.
  EXPECT_EQ(wordAt(p, first + 18), 0xFFFF);
  EXPECT_EQ(wordAt(p, first + 20), ATOM_EDIT);
  EXPECT_EQ(wordAt(p, first + 22), 0) << "no title";
  EXPECT_EQ(wordAt(p, first + 24), 0) << "no creation data";

  // Read back as the window layer does.
  const auto parsed = platform::parseDialogTemplate(t.getTemplate(), t.size());
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->items.size(), 5u);
  const struct {
    WORD atom;
    DWORD style;
    int id;
    const char* title;
  } expected[] = {{ATOM_EDIT, 0x50000080, 1027, ""},   {ATOM_COMBOBOX, 0x50200043, 1015, ""},
                  {ATOM_BUTTON, 0x50000001, 1, "OK"},  {ATOM_STATIC, 0x50000000, 2, "Copies"},
                  {ATOM_LISTBOX, 0x50200001, 3, ""}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed->items[i].atom, expected[i].atom);
    EXPECT_EQ(parsed->items[i].style, expected[i].style);
    EXPECT_EQ(parsed->items[i].id, expected[i].id);
    EXPECT_EQ(parsed->items[i].title, expected[i].title);
  }
}

TEST(RtDlgTemp, StaticTextsWidenBytesWithTheirSignButtonsConvertTheCodePage) {
  CRtDlgTemp t("", 0, 0, 10, 10);
  const std::size_t button = t.writeOffset();
  t.addButton("\xE9", 0, 0, 1, 1, 1);
  const std::size_t label = t.writeOffset();
  t.addStatic("\xE9", 0, 0, 1, 1, 2);
  const BYTE* p = bytes(t);
  // The byte 0xE9 reaches a button through code-page conversion as 0x00E9. A static text widens it
  // as a signed char, giving 0xFFE9.
  EXPECT_EQ(wordAt(p, button + 22), 0x00E9);
  EXPECT_EQ(wordAt(p, label + 22), 0xFFE9);
}

TEST(RtDlgTemp, LongTitlesAreCutToFitTheConversionLimit) {
  const std::string longTitle(80, 'x');
  CRtDlgTemp t(longTitle.c_str(), 0, 0, 10, 10);
  const auto parsed = platform::parseDialogTemplate(t.getTemplate(), t.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->title, std::string(49, 'x'));
}

TEST(RtDlgTemp, AFullBlockLeavesFurtherItemsOut) {
  CRtDlgTemp t("", 0, 0, 10, 10);
  int added = 0;
  while (t.addEdit(0, 0, 1, 1, added) != nullptr) ++added;
  // With an empty title the header is 24 bytes, already aligned, and each edit item takes 28,
  // hence the division.
  EXPECT_EQ(added, static_cast<int>((CRtDlgTemp::kBlockSize - 24) / 28)) << "every item that fits is added";
  EXPECT_LE(t.writeOffset(), CRtDlgTemp::kBlockSize);
  EXPECT_EQ(t.itemCount(), added);
  EXPECT_TRUE(platform::parseDialogTemplate(t.getTemplate(), t.size()));
}

TEST(DialogTemplateParser, TruncatedTemplatesAreRefused) {
  CRtDlgTemp t("Title", 0, 0, 10, 10);
  t.addButton("Print", 0, 0, 10, 10, 1);
  const std::size_t used = t.writeOffset();
  // Every length from 0 up to three bytes short of the whole is refused; the full length parses.
  for (std::size_t cut = 0; cut < used - 2; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(platform::parseDialogTemplate(t.getTemplate(), cut));
  }
  EXPECT_TRUE(platform::parseDialogTemplate(t.getTemplate(), used));
}
