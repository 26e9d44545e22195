// Module items on a dialog page: the controls they add to a template and
// their data exchange in both directions.
#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "printer/module.h"
#include "printer/rt_dlg_temp.h"

namespace {

using Items = Gui;

// The nullptr ends the choice list for the loop in OnInitDialog.
const char* const kNoYes[] = {"No", "YES", nullptr};

// A page with one control per item, ids from 100.
class Page : public CDialog {
 public:
  // Item i adds its control at x 5, y 5 + 12i with id 100 + i. The template is parsed before
  // CreateIndirect so tests can check what the items wrote into it.
  explicit Page(std::vector<CModuleItem*> items) : m_items(std::move(items)) {
    CRtDlgTemp t("Page", 0, 0, 200, 100);
    for (std::size_t i = 0; i < m_items.size(); ++i)
      m_items[i]->addToTemplate(&t, 5, 5 + 12 * static_cast<int>(i), 100 + static_cast<int>(i));
    parsed = platform::parseDialogTemplate(t.getTemplate(), t.size());
    CreateIndirect(t.getTemplate(), t.size(), nullptr);
  }
  // Combo boxes get their strings before CDialog::OnInitDialog, which runs the first data
  // exchange, so a value list's selection has entries to point at.
  BOOL OnInitDialog() override {
    for (std::size_t i = 0; i < m_items.size(); ++i)
      if (const char* const* choices = m_items[i]->choiceTable())
        for (int c = 0; choices[c]; ++c) GetDlgItem(100 + static_cast<int>(i))->AddString(choices[c]);
    return CDialog::OnInitDialog();
  }
  // Items exchange in id order, so a refused value stops every item after it while those before it
  // are already taken.
  void DoDataExchange(CDataExchange* dx) override {
    for (std::size_t i = 0; i < m_items.size(); ++i) m_items[i]->exchange(dx, 100 + static_cast<int>(i));
  }
  CWnd* control(int i) { return GetDlgItem(100 + i); }
  std::optional<platform::DialogTemplate> parsed;

 private:
  std::vector<CModuleItem*> m_items;
};

} // namespace

// A byte item adds a 70 x 8 edit, and a value list adds a combo box of the height it was given;
// flag 1 selects the second choice.
TEST_F(Items, ItemsAddEditsAndValueListsAddComboBoxes) {
  BYTE b = 0;
  int flag = 1;
  CByteItem byteItem(1, &b, "Byte", 0, 0, ACCESS_READ);
  CValueListItem list(&flag, "Flag", kNoYes, 1, 0, 70, 32);
  Page page({&byteItem, &list});
  ASSERT_TRUE(page.parsed);
  ASSERT_EQ(page.parsed->items.size(), 2u);
  EXPECT_EQ(page.parsed->items[0].atom, ATOM_EDIT);
  EXPECT_EQ(page.parsed->items[0].cx, 70);
  EXPECT_EQ(page.parsed->items[0].cy, 8);
  EXPECT_EQ(page.parsed->items[1].atom, ATOM_COMBOBOX);
  EXPECT_EQ(page.parsed->items[1].cy, 32);
  EXPECT_EQ(page.control(1)->itemText(page.control(1)->GetCurSel()), "YES") << "value 1 of {No, YES}";
}

// Values are first shown formatted by type, then read back at the extremes of each type.
// Out-of-range or non-numeric text fails UpdateData, shows one message box, and leaves the
// variable as it was.
TEST_F(Items, ExchangeFormatsParsesAndRefusesOutOfRange) {
  BYTE b = 7;
  std::int16_t s = -3;
  std::int32_t l = -70000;
  std::uint32_t u = 4000000000u;
  std::string text = "c:\\a.bmp";
  int flag = 0;
  CByteItem byteItem(1, &b, "Byte", 0, 0, ACCESS_READ);
  CShortItem shortItem(2, &s, "Short", 0, 0, ACCESS_READ);
  CLongItem longItem(3, &l, "Long", 0, 0, ACCESS_READ);
  CUIntItem uintItem(4, &u, "UInt", 0, 0, ACCESS_LOCAL);
  CTextItem textItem(&text, "Text", 0, 0);
  CValueListItem list(&flag, "Flag", kNoYes, 0, 0, 70, 32);
  Page page({&byteItem, &shortItem, &longItem, &uintItem, &textItem, &list});
  EXPECT_EQ(page.control(0)->GetWindowText(), "7");
  EXPECT_EQ(page.control(1)->GetWindowText(), "-3");
  EXPECT_EQ(page.control(2)->GetWindowText(), "-70000");
  EXPECT_EQ(page.control(3)->GetWindowText(), "4000000000");
  EXPECT_EQ(page.control(4)->GetWindowText(), "c:\\a.bmp");
  EXPECT_EQ(page.control(5)->GetCurSel(), 0);

  page.control(0)->SetWindowText("255");
  page.control(1)->SetWindowText("-32768");
  page.control(2)->SetWindowText("123456");
  page.control(3)->SetWindowText("0");
  page.control(4)->SetWindowText("d:\\b.bmp");
  page.control(5)->SetCurSel(1);
  ASSERT_TRUE(page.UpdateData(TRUE));
  EXPECT_EQ(b, 255);
  EXPECT_EQ(s, -32768);
  EXPECT_EQ(l, 123456);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(text, "d:\\b.bmp");
  EXPECT_EQ(flag, 1);

  for (const char* bad : {"256", "-1", "x"}) {
    SCOPED_TRACE(bad);
    platform::clearShownMessageBoxes();
    page.control(0)->SetWindowText(bad);
    EXPECT_FALSE(page.UpdateData(TRUE));
    EXPECT_EQ(b, 255) << "a refused value leaves the item alone";
    EXPECT_EQ(platform::shownMessageBoxes().size(), 1u);
  }
  // The byte takes 1, then the short refuses 32768, one past its maximum, so the exchange stops
  // there.
  page.control(0)->SetWindowText("1");
  page.control(1)->SetWindowText("32768");
  EXPECT_FALSE(page.UpdateData(TRUE));
  EXPECT_EQ(b, 1) << "items before the refused one are taken";
  EXPECT_EQ(s, -32768);
}
