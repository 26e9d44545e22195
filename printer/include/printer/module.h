// Device modules: a printer module (id, name) with the data items that mirror
// its memory on the printer and the command buttons bound to its handlers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "printer/log_init.h"

class COrvane;
class CModule;
class CRtDlgTemp;    // run-time dialog template (dialog pages)
class CDataExchange; // dialog data exchange with a page's controls

// Item access bits: what moves between the host copy and the printer.
constexpr int ACCESS_LOCAL = 0;
constexpr int ACCESS_READ = 0x1;
constexpr int ACCESS_WRITE = 0x2;
constexpr int ACCESS_READ_WRITE = ACCESS_READ | ACCESS_WRITE;

// One data item: a host copy of 1, 2 or 4 bytes at a byte address of the
// module's memory, plus where it sits on a dialog page.
class CModuleItem {
 public:
  CModuleItem(int itemId, void* value, const char* label, int row, int column, int access);
  virtual ~CModuleItem() = default;
  CModuleItem(const CModuleItem&) = delete;
  CModuleItem& operator=(const CModuleItem&) = delete;

  virtual const char* const* choiceTable() const { return nullptr; }
  virtual int controlWidth() const { return 70; }
  virtual int controlHeight() const { return 8; }
  // A page's data exchange with the item's control (nothing for the base),
  // and the control the item adds to a run-time template (an edit box).
  virtual void exchange(CDataExchange* dx, int controlId) {}
  virtual void addToTemplate(CRtDlgTemp* dialog, int x, int y, int controlId);

  BOOL writeToDevice(int moduleId, COrvane* device);
  BOOL readFromDevice(int moduleId, COrvane* device);

  const char* getLabel() const { return label; }
  int getAccess() const { return access; }
  int getItemId() const { return itemId; }
  int getSize() const { return size; }
  int getRow() const { return row; }
  int getColumn() const { return column; }
  void* getValue() const { return value; }

 protected:
  void* value;
  const char* label;
  int access;
  BYTE itemId;
  BYTE size = 4;
  BYTE row;
  BYTE column;
};

class CByteItem : public CModuleItem {
 public:
  CByteItem(int itemId, BYTE* value, const char* label, int row, int column, int access);
  void exchange(CDataExchange* dx, int controlId) override;
};

class CShortItem : public CModuleItem {
 public:
  CShortItem(int itemId, std::int16_t* value, const char* label, int row, int column, int access);
  CShortItem(int itemId, WORD* value, const char* label, int row, int column, int access);
  void exchange(CDataExchange* dx, int controlId) override;
};

class CLongItem : public CModuleItem {
 public:
  CLongItem(int itemId, std::int32_t* value, const char* label, int row, int column, int access);
  void exchange(CDataExchange* dx, int controlId) override;
};

class CUIntItem : public CModuleItem {
 public:
  CUIntItem(int itemId, std::uint32_t* value, const char* label, int row, int column, int access);
  void exchange(CDataExchange* dx, int controlId) override;
};

// A text shown on the page; never reaches the printer.
class CTextItem : public CModuleItem {
 public:
  CTextItem(std::string* value, const char* label, int row, int column);
  void exchange(CDataExchange* dx, int controlId) override;
};

// An int index into a null-terminated choice table, shown as a combo box;
// local to the host.
class CValueListItem : public CModuleItem {
 public:
  CValueListItem(int* value, const char* label, const char* const* choices, int row, int column,
                 int width, int height);

  const char* const* choiceTable() const override { return choices; }
  int controlWidth() const override { return width; }
  int controlHeight() const override { return height; }
  virtual int getIndex() const;
  virtual void setIndex(int index);
  void exchange(CDataExchange* dx, int controlId) override;
  void addToTemplate(CRtDlgTemp* dialog, int x, int y, int controlId) override;

  // Loading a page: takes the index from the value and answers the choice
  // text to select, or null when the index is outside the table.
  const char* loadSelection();
  // Saving a page: stores the index chosen on it.
  void saveSelection() { setIndex(current); }
  int getCurrent() const { return current; }
  void setCurrent(int index) { current = index; }
  int choiceCount() const;

 protected:
  int current;
  int width;
  int height;
  const char* const* choices;
};

// Picks one module of a list by name; local to the host.
class CModuleListItem : public CValueListItem {
 public:
  CModuleListItem(CModule** value, const char* label, std::vector<CModule*> modules, int row,
                  int column, int width, int height);
  int getIndex() const override;
  void setIndex(int index) override;

 private:
  CModule** selected;
  std::vector<CModule*> modules;
  std::vector<std::string> names;
  std::vector<const char*> nameTable; // null-terminated view of names
};

// A command button: a module command code and a label bound to a handler.
struct CCommandButton {
  BYTE code;         // command code sent to the module; 255 acts on the host only
  const char* label;
  BYTE position;     // row on the page
  BYTE column;
  BOOL (CModule::*handler)();
};

// A module: id, name, items in the order they are moved, and buttons.
class CModule {
 public:
  using Handler = BOOL (CModule::*)();
  using CCommandButton = ::CCommandButton;

  CModule(int moduleId, const char* name, COrvane* device);
  virtual ~CModule();
  CModule(const CModule&) = delete;
  CModule& operator=(const CModule&) = delete;

  virtual BOOL apply() { return writeModuleData(); }
  virtual BOOL query(int what, void* data) { return FALSE; }

  const char* name() const { return nameText ? nameText : ""; }
  void getName(std::string& out) const { out = moduleName; }
  int getModuleId() const { return moduleId; }
  COrvane* getDevice() const { return device; }

  BOOL writeModuleData();
  BOOL readModuleData();

  int commandCode(Handler handler) const;
  const char* commandLabel(Handler handler) const;
  template <class M>
  int commandCode(BOOL (M::*handler)()) const {
    return commandCode(static_cast<Handler>(handler));
  }
  template <class M>
  const char* commandLabel(BOOL (M::*handler)()) const {
    return commandLabel(static_cast<Handler>(handler));
  }

  const std::vector<std::unique_ptr<CModuleItem>>& getItems() const { return items; }
  const std::vector<CCommandButton>& getButtons() const { return buttons; }

 protected:
  // The log is itself a module but cannot register with itself while it is
  // being built; it registers once it is complete.
  struct LogModuleTag {};
  CModule(int moduleId, const char* name, COrvane* device, LogModuleTag);

  // Takes ownership; items are moved in the order they are added.
  template <class Item>
  Item* addItem(std::unique_ptr<Item> item) {
    Item* raw = item.get();
    items.push_back(std::move(item));
    return raw;
  }
  template <class M>
  void addButton(int code, const char* label, int position, int column, BOOL (M::*handler)()) {
    buttons.push_back({static_cast<BYTE>(code), label, static_cast<BYTE>(position),
                       static_cast<BYTE>(column), static_cast<Handler>(handler)});
  }

  // The common button sequence: log the label, write all items, send the
  // button's code with flags 0x01, read all items; the send decides.
  BOOL runButtonCommand(Handler handler);
  template <class M>
  BOOL runButtonCommand(BOOL (M::*handler)()) {
    return runButtonCommand(static_cast<Handler>(handler));
  }

  std::string moduleName;
  COrvane* device;
  int moduleId;
  const char* nameText;
  std::vector<std::unique_ptr<CModuleItem>> items;
  std::vector<CCommandButton> buttons;
  std::vector<const CModule*> objects; // the log's registered writers

 private:
  bool registeredWithLog = true;
};
