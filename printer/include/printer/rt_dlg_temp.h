// A dialog template assembled in memory at run time (header, then one item per
// control, each on a 4-byte boundary), for dialogs that have no resource.
#pragma once

#include <cstddef>

#include "platform/window.h"

class CRtDlgTemp {
 public:
  static constexpr std::size_t kBlockSize = 8192;
  static constexpr int kMaxTitle = 50; // wide characters, terminator included
  static constexpr DWORD kDialogStyle = 0x90CA0200;
  static constexpr DWORD kButtonStyle = 0x50000001;
  static constexpr DWORD kStaticStyle = 0x50000000;
  static constexpr DWORD kEditStyle = 0x50000080;
  static constexpr DWORD kComboBoxStyle = 0x50200043;
  static constexpr DWORD kListBoxStyle = 0x50200001;

  CRtDlgTemp(const char* title, int x, int y, int cx, int cy);
  ~CRtDlgTemp();
  CRtDlgTemp(const CRtDlgTemp&) = delete;
  CRtDlgTemp& operator=(const CRtDlgTemp&) = delete;

  // Each appends one item and answers the write position after it; null when
  // there is no template or no room left for the item.
  BYTE* addButton(const char* text, int x, int y, int cx, int cy, int id);
  BYTE* addStatic(const char* text, int x, int y, int cx, int cy, int id);
  BYTE* addEdit(int x, int y, int cx, int cy, int id);
  BYTE* addComboBox(int x, int y, int cx, int cy, int id);
  BYTE* addListBox(int x, int y, int cx, int cy, int id);
  // Items of other kinds (check boxes, scroll bars) for dialogs of our own.
  BYTE* addItem(WORD atom, DWORD style, const char* title, int x, int y, int cx, int cy, int id);

  // The template for creating a dialog from memory; null without memory.
  const void* getTemplate() const { return m_template; }
  std::size_t size() const { return m_template ? kBlockSize : 0; }
  // The header's style word, for dialogs that add to it.
  void addStyle(DWORD style);
  int itemCount() const;
  std::size_t writeOffset() const { return m_template ? static_cast<std::size_t>(m_write - m_template) : 0; }

 private:
  enum class TitleForm { AnsiCodePage, SignWidened, None };
  BYTE* append(WORD atom, DWORD style, const char* title, TitleForm form, int x, int y, int cx,
               int cy, int id);

  HGLOBAL m_block = nullptr;
  BYTE* m_template = nullptr;
  BYTE* m_write = nullptr;
};
