// CRtDlgTemp: the in-memory dialog template, written field by field in
// little-endian order.
#include "printer/rt_dlg_temp.h"

#include <cstring>
#include <vector>

namespace {

// The low byte is written first whatever the host byte order, and p moves past the word. There is
// no bound check here; append checks space before writing.
void putWord(BYTE*& p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  p += 2;
}

// Low word first, so the dword is little-endian as a whole.
void putDword(BYTE*& p, DWORD v) {
  putWord(p, static_cast<WORD>(v));
  putWord(p, static_cast<WORD>(v >> 16));
}

// Rounds the offset from base up to a multiple of 4, as each dialog item must start on a DWORD
// boundary: offset 26 becomes 28, and 28 stays 28.
BYTE* alignUp(BYTE* base, BYTE* p) {
  const std::size_t offset = static_cast<std::size_t>(p - base);
  return base + ((offset + 3) & ~std::size_t{3});
}

// Text in the ANSI code page, cut to the limit so that it always converts.
std::vector<WCHAR> wideTitle(const char* text) {
  std::vector<WCHAR> wide(CRtDlgTemp::kMaxTitle, 0);
  // A null text becomes just the terminator.
  if (!text) return {0};
  // At most kMaxTitle - 1 characters are converted, leaving room for the terminator pushed
  // afterwards. A failed conversion returns 0 and leaves only the terminator.
  const std::size_t n = std::min<std::size_t>(std::strlen(text), CRtDlgTemp::kMaxTitle - 1);
  const int written = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), wide.data(),
                                          CRtDlgTemp::kMaxTitle);
  wide.resize(static_cast<std::size_t>(written));
  wide.push_back(0);
  return wide;
}

} // namespace

CRtDlgTemp::CRtDlgTemp(const char* title, int x, int y, int cx, int cy) {
  // If the allocation or lock fails, nothing is written, and every add returns nullptr because of
  // its m_template check.
  m_block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kBlockSize);
  if (!m_block) return;
  m_template = static_cast<BYTE*>(GlobalLock(m_block));
  if (!m_template) return;
  BYTE* p = m_template;
  putDword(p, kDialogStyle);
  putDword(p, 0); // extended style
  // The count starts at 0, and append raises it at byte offset 8 for each item it writes.
  putWord(p, 0);  // item count
  putWord(p, static_cast<WORD>(x));
  putWord(p, static_cast<WORD>(y));
  putWord(p, static_cast<WORD>(cx));
  putWord(p, static_cast<WORD>(cy));
  putWord(p, 0); // no menu
  putWord(p, 0); // the standard dialog class
  for (WCHAR c : wideTitle(title)) putWord(p, c);
  // The first item begins at the next 4-byte boundary after the title.
  m_write = alignUp(m_template, p);
}

// The block is unlocked before it is freed, since the constructor kept it locked for writing.
CRtDlgTemp::~CRtDlgTemp() {
  if (m_block) {
    GlobalUnlock(m_block);
    GlobalFree(m_block);
  }
}

void CRtDlgTemp::addStyle(DWORD style) {
  if (!m_template) return;
  DWORD current = 0;
  // Reads the style dword at offset 0 in little-endian order, so the OR keeps the styles already
  // set.
  for (int i = 3; i >= 0; --i) current = (current << 8) | m_template[i];
  BYTE* p = m_template;
  putDword(p, current | style);
}

// The item count is the little-endian word after the style and extended style, at bytes 8 and 9.
int CRtDlgTemp::itemCount() const { return m_template ? m_template[8] | (m_template[9] << 8) : 0; }

BYTE* CRtDlgTemp::append(WORD atom, DWORD style, const char* title, TitleForm form, int x, int y,
                         int cx, int cy, int id) {
  if (!m_template) return nullptr;
  std::vector<WCHAR> text;
  // SignWidened sign-extends each byte, so byte 0xE9 becomes 0xFFE9, while AnsiCodePage converts
  // through the code page.
  if (form == TitleForm::AnsiCodePage) {
    text = wideTitle(title);
  } else if (form == TitleForm::SignWidened) {
    for (const char* c = title ? title : ""; *c; ++c)
      text.push_back(static_cast<WCHAR>(static_cast<short>(static_cast<signed char>(*c))));
    text.push_back(0);
  } else {
    text.push_back(0);
  }
  // style, extended style, 5 words, class (2 words), title, creation-data word
  const std::size_t bytes = 4 + 4 + 10 + 4 + 2 * text.size() + 2;
  // A button titled "OK" takes 3 title words, which gives 4 + 4 + 10 + 4 + 6 + 2 = 30 bytes.
  // m_write is already aligned, so the padding is covered by the next item's check.
  if (writeOffset() + bytes > kBlockSize) return nullptr; // the block is full: the item is left out
  BYTE* p = m_write;
  putDword(p, style);
  putDword(p, 0);
  putWord(p, static_cast<WORD>(x));
  putWord(p, static_cast<WORD>(y));
  putWord(p, static_cast<WORD>(cx));
  putWord(p, static_cast<WORD>(cy));
  putWord(p, static_cast<WORD>(id));
  // The 0xFFFF marker tells the dialog manager that the next word is a predefined class atom, not
  // a class name.
  putWord(p, 0xFFFF);
  putWord(p, atom);
  for (WCHAR c : text) putWord(p, c);
  putWord(p, 0); // no creation data
  BYTE* count = m_template + 8;
  putWord(count, static_cast<WORD>(itemCount() + 1));
  m_write = alignUp(m_template, p);
  // Returns the aligned position for the next item, not the start of the item just written; null
  // means it was left out.
  return m_write;
}

BYTE* CRtDlgTemp::addButton(const char* text, int x, int y, int cx, int cy, int id) {
  return append(ATOM_BUTTON, kButtonStyle, text, TitleForm::AnsiCodePage, x, y, cx, cy, id);
}

BYTE* CRtDlgTemp::addStatic(const char* text, int x, int y, int cx, int cy, int id) {
  return append(ATOM_STATIC, kStaticStyle, text, TitleForm::SignWidened, x, y, cx, cy, id);
}

BYTE* CRtDlgTemp::addEdit(int x, int y, int cx, int cy, int id) {
  return append(ATOM_EDIT, kEditStyle, nullptr, TitleForm::None, x, y, cx, cy, id);
}

BYTE* CRtDlgTemp::addComboBox(int x, int y, int cx, int cy, int id) {
  return append(ATOM_COMBOBOX, kComboBoxStyle, nullptr, TitleForm::None, x, y, cx, cy, id);
}

BYTE* CRtDlgTemp::addListBox(int x, int y, int cx, int cy, int id) {
  return append(ATOM_LISTBOX, kListBoxStyle, nullptr, TitleForm::None, x, y, cx, cy, id);
}

BYTE* CRtDlgTemp::addItem(WORD atom, DWORD style, const char* title, int x, int y, int cx, int cy, int id) {
  // A null title is written as an empty title and not converted.
  return append(atom, style, title, title ? TitleForm::AnsiCodePage : TitleForm::None, x, y, cx, cy, id);
}
