// Data items: each moves its host copy to or from the printer by size.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/afx.h"
#include "platform/window.h"
#include "printer/rt_dlg_temp.h"

#include "printer/log.h"
#include "printer/module.h"
#include "printer/orvane.h"

// The item id, row and column are each narrowed to one byte.
CModuleItem::CModuleItem(int itemId, void* value, const char* label, int row, int column,
                         int access)
    : value(value), label(label ? label : ""), access(access), itemId(static_cast<BYTE>(itemId)),
      row(static_cast<BYTE>(row)), column(static_cast<BYTE>(column)) {}

// The host copies are plain members of any alignment: copy, never cast.
template <class T>
T load(const void* p) {
  // Copying through memcpy reads host copies of any alignment without undefined behaviour.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

BOOL CModuleItem::writeToDevice(int moduleId, COrvane* device) {
  // Items without write access count as written. Sizes other than 1, 2 and 4, such as text items
  // with size 0, are skipped and also return TRUE.
  if (!(access & ACCESS_WRITE)) return TRUE;
  if (!device || !value) return FALSE;
  // Example: a 2-byte copy holding 0xFFFF is logged as -1, while a 1-byte copy holding 200 is
  // logged as 200.
  long shown = 0; // the value as the printer's type reads it: 8-bit, signed 16 or 32 bits
  switch (size) {
    case 1: shown = load<BYTE>(value); break;
    case 2: shown = load<std::int16_t>(value); break;
    case 4: shown = load<std::int32_t>(value); break;
    default: return TRUE;
  }
  theLog.write(LOG_SEQUENCE, formatString("writeModuleData \"%s\" (%ld)", label, shown), 0);
  switch (size) {
    // The raw bits are sent unsigned, whatever the member's own type.
    case 1: return device->writeByte(moduleId, itemId, load<BYTE>(value));
    case 2: return device->writeShort(moduleId, itemId, load<WORD>(value));
    default: return device->writeLong(moduleId, itemId, load<DWORD>(value));
  }
}

BOOL CModuleItem::readFromDevice(int moduleId, COrvane* device) {
  if (!(access & ACCESS_READ)) return TRUE;
  if (!device || !value) return FALSE;
  BOOL result = TRUE;
  long shown = 0;
  switch (size) {
    case 1: {
      // The read starts from the host copy, and the result is stored back even when the read
      // fails.
      BYTE v = load<BYTE>(value);
      result = device->readByte(moduleId, itemId, &v);
      store(value, v);
      shown = v;
      break;
    }
    case 2: {
      WORD v = load<WORD>(value);
      result = device->readShort(moduleId, itemId, &v);
      store(value, v);
      shown = static_cast<std::int16_t>(v);
      break;
    }
    case 4: {
      DWORD v = load<DWORD>(value);
      result = device->readLong(moduleId, itemId, &v);
      store(value, v);
      shown = static_cast<std::int32_t>(v);
      break;
    }
    default:
      return TRUE;
  }
  theLog.write(LOG_SEQUENCE, formatString("readModuleData \"%s\" (%ld)", label, shown), 0);
  return result;
}

CByteItem::CByteItem(int itemId, BYTE* value, const char* label, int row, int column, int access)
    : CModuleItem(itemId, value, label, row, column, access) {
  size = 1;
}

CShortItem::CShortItem(int itemId, std::int16_t* value, const char* label, int row, int column,
                       int access)
    : CModuleItem(itemId, value, label, row, column, access) {
  size = 2;
}

CShortItem::CShortItem(int itemId, WORD* value, const char* label, int row, int column, int access)
    : CModuleItem(itemId, value, label, row, column, access) {
  size = 2;
}

CLongItem::CLongItem(int itemId, std::int32_t* value, const char* label, int row, int column,
                     int access)
    : CModuleItem(itemId, value, label, row, column, access) {}

CUIntItem::CUIntItem(int itemId, std::uint32_t* value, const char* label, int row, int column,
                     int access)
    : CModuleItem(itemId, value, label, row, column, access) {}

CTextItem::CTextItem(std::string* value, const char* label, int row, int column)
    : CModuleItem(0, value, label, row, column, ACCESS_LOCAL) {
  // Size 0 keeps the text out of both transfers: reading and writing it both return TRUE at once.
  size = 0;
}

CValueListItem::CValueListItem(int* value, const char* label, const char* const* choices, int row,
                               int column, int width, int height)
    : CModuleItem(0, value, label, row, column, ACCESS_LOCAL), current(value ? *value : 0),
      width(width), height(height), choices(choices) {}

int CValueListItem::getIndex() const { return value ? *static_cast<const int*>(value) : 0; }

void CValueListItem::setIndex(int index) {
  if (value) *static_cast<int*>(value) = index;
}

int CValueListItem::choiceCount() const {
  const char* const* table = choiceTable();
  int n = 0;
  while (table && table[n]) ++n;
  return n;
}

const char* CValueListItem::loadSelection() {
  current = getIndex();
  const char* const* table = choiceTable();
  // An index outside the table returns null, which the page shows as empty text.
  return current >= 0 && current < choiceCount() ? table[current] : nullptr;
}

CModuleListItem::CModuleListItem(CModule** value, const char* label, std::vector<CModule*> list,
                                 int row, int column, int width, int height)
    : CValueListItem(nullptr, label, nullptr, row, column, width, height), selected(value),
      modules(std::move(list)) {
  // nameTable holds pointers into `names`, so `names` must not change after this loop. The
  // trailing null is what choiceCount stops on.
  names.reserve(modules.size());
  for (CModule* module : modules) names.emplace_back(module ? module->name() : "");
  for (const std::string& name : names) nameTable.push_back(name.c_str());
  nameTable.push_back(nullptr);
  choices = nameTable.data();
  // `current` is computed only after `choices` points at the finished table.
  current = getIndex();
}

int CModuleListItem::getIndex() const {
  if (!selected) return 0;
  for (size_t i = 0; i < modules.size(); ++i)
    if (modules[i] == *selected) return static_cast<int>(i);
  // A selected module that is not in the list, or a null selection, shows as index 0.
  return 0;
}

void CModuleListItem::setIndex(int index) {
  // An index outside the list leaves the selection unchanged.
  if (selected && index >= 0 && static_cast<size_t>(index) < modules.size())
    *selected = modules[static_cast<size_t>(index)];
}

// ---- dialog pages ------------------------------------------------------------------

namespace {

// A decimal number typed into the control, within [low, high]; otherwise the
// framework's message and the exchange stops on that control.
long long exchangeNumber(CDataExchange* dx, int controlId, long long current, long long low, long long high) {
  // The control shows the current value. When loading, nothing is parsed and the value comes back
  // unchanged.
  std::string text = std::to_string(current);
  DDX_Text(dx, controlId, text);
  if (!dx->m_bSaveAndValidate) return current;
  const std::size_t b = text.find_first_not_of(" \t");
  const std::size_t e = text.find_last_not_of(" \t");
  // Spaces and tabs are trimmed from both ends. Example: " 42 " gives "42", which parses to 42.
  const std::string number = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  char* end = nullptr;
  errno = 0;
  const long long v = number.empty() ? 0 : std::strtoll(number.c_str(), &end, 10);
  // The number is refused when it is empty, out of the long long range, or followed by other
  // characters. Example: "4x" leaves `end` on 'x'.
  if (number.empty() || errno == ERANGE || !end || *end != 0) {
    AfxMessageBox("Please enter an integer.", MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
  }
  // Example: 300 typed into a byte item gives "Please enter an integer between 0 and 255."
  if (v < low || v > high) {
    const std::string message = formatString("Please enter an integer between %lld and %lld.", low, high);
    AfxMessageBox(message.c_str(), MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
  }
  return v;
}

} // namespace

void CModuleItem::addToTemplate(CRtDlgTemp* dialog, int x, int y, int controlId) {
  if (dialog) dialog->addEdit(x, y, controlWidth(), controlHeight(), controlId);
}

void CByteItem::exchange(CDataExchange* dx, int controlId) {
  if (!value) return;
  // The range check matches the byte type, so this cast never wraps an accepted value.
  store(value, static_cast<BYTE>(exchangeNumber(dx, controlId, load<BYTE>(value), 0, 255)));
}

void CShortItem::exchange(CDataExchange* dx, int controlId) {
  if (!value) return;
  store(value, static_cast<std::int16_t>(exchangeNumber(dx, controlId, load<std::int16_t>(value), INT16_MIN, INT16_MAX)));
}

void CLongItem::exchange(CDataExchange* dx, int controlId) {
  if (!value) return;
  store(value, static_cast<std::int32_t>(exchangeNumber(dx, controlId, load<std::int32_t>(value), INT32_MIN, INT32_MAX)));
}

void CUIntItem::exchange(CDataExchange* dx, int controlId) {
  if (!value) return;
  // UINT32_MAX fits a long long, so the full unsigned range can be checked.
  store(value, static_cast<std::uint32_t>(exchangeNumber(dx, controlId, load<std::uint32_t>(value), 0, UINT32_MAX)));
}

void CTextItem::exchange(CDataExchange* dx, int controlId) {
  if (value) DDX_Text(dx, controlId, *static_cast<std::string*>(value));
}

void CValueListItem::exchange(CDataExchange* dx, int controlId) {
  if (dx->m_bSaveAndValidate) {
    // Starts from the current index so that it is kept when nothing is chosen.
    int index = current;
    DDX_CBIndex(dx, controlId, index);
    if (index >= 0 && index < choiceCount()) current = index; // no selection keeps the value
    saveSelection();
    return;
  }
  // When loading, the control shows the choice text; an index outside the table shows empty text.
  const char* text = loadSelection();
  std::string choice = text ? text : "";
  DDX_CBString(dx, controlId, choice);
}

void CValueListItem::addToTemplate(CRtDlgTemp* dialog, int x, int y, int controlId) {
  if (dialog) dialog->addComboBox(x, y, controlWidth(), controlHeight(), controlId);
}
