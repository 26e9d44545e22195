// vivora-cmd: sends one module command to the printer on an LPT port and
// says in plain words what was sent, what came back and how it ended.
// Exit codes: 0 success, 1 the command failed, 2 usage error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "numbers.h"
#include "orvtest/factory_test.h"
#include "printer/diag.h"
#include "printer/log.h"
#include "printer/orvane.h"

namespace {

// Printed in full on --help, and after the message of every usage error so that the bad call is
// followed by the accepted forms.
const char kUsage[] =
    "usage: vivora-cmd [--port N] [--budget MS] MODULE CODE [FLAGS [ITEM [VALUE]]]\n"
    "       vivora-cmd [--port N] --read-byte|--read-short|--read-long MODULE ITEM\n"
    "       vivora-cmd [--port N] --write-byte|--write-short|--write-long MODULE ITEM VALUE\n"
    "       vivora-cmd [--port N] --reset\n"
    "       vivora-cmd [--port N] --module diag|factory [--set LABEL=VALUE]... [--file HEX] BUTTON\n"
    "\n"
    "Opens the printer on LPTn (default 1) and sends one module command.\n"
    "  MODULE CODE ...  a raw command: FLAGS default 0x01, ITEM and VALUE 0;\n"
    "                   VALUE fills command bytes 4 to 7, most significant first\n"
    "  --read-*         read a data item of 1, 2 or 4 bytes at byte address ITEM\n"
    "  --write-*        write a data item\n"
    "  --reset          reset the port device\n"
    "  --module         build the diagnostics (132) or factory test (134) module, set its\n"
    "                   items by label, run the button BUTTON (its label, e.g. \"Send File\")\n"
    "                   and show the items afterwards; --file names the HEX file to download\n"
    "  --budget MS      how long to wait for each reply (default 15000, items 1000)\n"
    "Numbers are decimal or 0x-hex. Example: vivora-cmd 128 136 pings the printer.\n"
    "Exit codes: 0 success, 1 the command failed, 2 usage error.\n";

struct ItemForm {
  const char* option;
  int code;
  int flags;
  int size;
  bool write;
};

// Searched by exact option text in main; each option appears once, so at most one row matches.
const ItemForm kItemForms[] = {
    {"--write-byte", ITEM_WRITE_BYTE, FLAGS_CHANGE, 1, true},
    {"--read-byte", ITEM_READ_BYTE, FLAGS_READ, 1, false},
    {"--write-short", ITEM_WRITE_SHORT, FLAGS_CHANGE, 2, true},
    {"--read-short", ITEM_READ_SHORT, FLAGS_READ, 2, false},
    {"--write-long", ITEM_WRITE_LONG, FLAGS_CHANGE, 4, true},
    {"--read-long", ITEM_READ_LONG, FLAGS_READ, 4, false},
};

// Turns theLog's last error category into a phrase for reportFailure; ERR_CONNECTION and
// ERR_COMMUNICATION share one text, and any value not listed prints as "unknown category".
const char* categoryText(int category) {
  switch (category) {
    case ERR_INVALID_HANDLE: return "the port handle is not valid";
    case ERR_PORT_NOT_SUPPORTED: return "the port is not supported";
    case ERR_CONNECTION:
    case ERR_COMMUNICATION: return "communication with the printer failed";
    case ERR_SYSTEM: return "system problem";
    case ERR_SOFTWARE: return "software problem";
    case ERR_NONE: return "no failure recorded";
    case ERR_DISK_FULL: return "disk full";
    case ERR_FILE_MISSING: return "a file is missing";
    case ERR_OUT_OF_MEMORY: return "out of memory";
    case ERR_DEVICE_FAILURE: return "the printer answered failure";
    case ERR_DEVICE_INTERNAL: return "printer internal problem";
    case ERR_SPREAD_MOTOR: return "spread motor fault";
    case ERR_DOOR_OPEN: return "film door (tray) open";
    case ERR_OUT_OF_FILM: return "out of film";
    case ERR_FILM_JAM: return "film jam";
    case ERR_OUT_OF_CALIBRATION: return "out of calibration";
    case ERR_TEMPERATURE: return "temperature too high or too low";
    default: return "unknown category";
  }
}

// Names the status held in byte 2 of the reply; values not listed print as "unknown".
const char* statusText(int status) {
  switch (status) {
    case STATUS_SUCCESS: return "success";
    case STATUS_FAILURE: return "failure";
    case STATUS_PEND: return "pending";
    case STATUS_MESSAGE: return "message";
    case STATUS_FATAL: return "fatal";
    default: return "unknown";
  }
}

// Accepts only 0 to max, with the hex flag letting the 0x form through as the usage text promises;
// max goes over as long long so 0xFFFFFFFF fits on any platform.
bool parseNumber(const std::string& text, unsigned long max, unsigned long* out) {
  return vivora_tools::parseInteger(text, 0, static_cast<long long>(max), out, /*hex=*/true);
}

// Returns exit code 2 so that every caller can hand its result straight back from main or
// runModule.
int usageError(const std::string& message) {
  std::fprintf(stderr, "vivora-cmd: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Reads exactly eight bytes, so b must point at a buffer at least that long, as the command and
// reply buffers are.
std::string hexBytes(const BYTE* b) {
  return formatString("%02x %02x %02x %02x %02x %02x %02x %02x", b[0], b[1], b[2], b[3], b[4], b[5],
                      b[6], b[7]);
}

// Used after a failed reset, send or button handler: prints the category from theLog and its
// previous line, then yields exit code 1.
int reportFailure() {
  const int category = theLog.getLastError();
  std::printf("result:  failed, category %d (%s)\n", category, categoryText(category));
  std::printf("log:     %s\n", theLog.getPreviousLine().c_str());
  return 1;
}

// Filled by main from --module, every --set in the order given, --file and the single positional
// argument, which is the button label.
struct ModuleSettings {
  std::string kind; // "diag" or "factory"
  std::vector<std::pair<std::string, std::string>> sets;
  std::string file;
  bool hasFile = false;
  std::string button;
};

// Size 0 marks a std::string value, shown in quotes; sizes 1 and 2 are read as BYTE and WORD, and
// every other size as DWORD.
std::string itemValue(const CModuleItem& item) {
  const void* v = item.getValue();
  switch (item.getSize()) {
    case 0: return "\"" + *static_cast<const std::string*>(v) + "\"";
    case 1: return std::to_string(*static_cast<const BYTE*>(v));
    case 2: return std::to_string(*static_cast<const WORD*>(v));
    default: return std::to_string(*static_cast<const DWORD*>(v));
  }
}

// String items take the text unchanged; numeric items must fit their size, so a size 1 item
// refuses "256" or "0x100" and keeps its old value when false is returned.
bool setItem(CModuleItem& item, const std::string& text) {
  void* v = item.getValue();
  if (item.getSize() == 0) {
    *static_cast<std::string*>(v) = text;
    return true;
  }
  const unsigned long max = item.getSize() == 1 ? 0xFF : item.getSize() == 2 ? 0xFFFF : 0xFFFFFFFF;
  unsigned long n = 0;
  if (!parseNumber(text, max, &n)) return false;
  if (item.getSize() == 1) *static_cast<BYTE*>(v) = static_cast<BYTE>(n);
  else if (item.getSize() == 2) *static_cast<WORD*>(v) = static_cast<WORD>(n);
  else *static_cast<DWORD*>(v) = static_cast<DWORD>(n);
  return true;
}

// Builds the module, runs the button's handler, shows the items.
int runModule(COrvane& device, const ModuleSettings& s) {
  // main only lets "diag" or "factory" through, so anything other than "diag" here builds the
  // factory test module.
  std::unique_ptr<CModule> module;
  if (s.kind == "diag") module = std::make_unique<CDiag>(MODULE_DIAGNOSTICS, "Diagnostics", &device);
  else module = std::make_unique<CFactoryTest>(MODULE_FACTORY_TEST, "Factory Test", &device);
  // Only the diagnostics module takes a file name; for the factory module the dynamic_cast yields
  // null and the run stops with exit code 2 before anything is sent.
  if (s.hasFile) {
    auto* diag = dynamic_cast<CDiag*>(module.get());
    if (!diag) return usageError("--file is for the diagnostics module");
    diag->setFileName(s.file);
  }
  // Settings are applied in order before the button runs, so a label given twice ends with its
  // last value; the label must match exactly.
  for (const auto& [label, value] : s.sets) {
    CModuleItem* found = nullptr;
    for (const auto& item : module->getItems())
      if (label == item->getLabel()) found = item.get();
    if (!found) return usageError("the " + std::string(module->name()) + " module has no item \"" + label + "\"");
    // Numeric items need ACCESS_WRITE, while string items (size 0) may be set whatever their
    // access.
    if (!(found->getAccess() & ACCESS_WRITE) && found->getSize() != 0)
      return usageError("\"" + label + "\" is a reading, not a setting");
    if (!setItem(*found, value)) return usageError("\"" + value + "\" does not fit \"" + label + "\"");
  }
  // Button labels are matched exactly; if two buttons shared a label the later one would be used.
  const CCommandButton* button = nullptr;
  for (const CCommandButton& b : module->getButtons())
    if (s.button == b.label) button = &b;
  // The error lists every button label, comma separated, so a mistyped label can be corrected from
  // the message.
  if (!button) {
    std::string labels;
    for (const CCommandButton& b : module->getButtons()) labels += std::string(labels.empty() ? "" : ", ") + b.label;
    return usageError("the " + std::string(module->name()) + " module has no button \"" + s.button + "\" (" + labels + ")");
  }
  std::printf("module:  %s (%d) on LPT%d\n", module->name(), module->getModuleId(), device.getPort());
  // Code 255 is reported as run on the host rather than as a command code.
  if (button->code == 255)
    std::printf("button:  \"%s\" (on the host)\n", button->label);
  else
    std::printf("button:  \"%s\" (command code %d)\n", button->label, button->code);
  // The handler is a pointer to a CModule member, called on the built module; the items are
  // printed even when it fails, so their state after the attempt is visible before the failure
  // report.
  const BOOL ok = (module.get()->*(button->handler))();
  for (const auto& item : module->getItems())
    std::printf("item:    %-22s %s\n", item->getLabel(), itemValue(*item).c_str());
  if (!ok) return reportFailure();
  std::printf("result:  success\n");
  return 0;
}

} // namespace

// All arguments are read first, in any order, with non-option arguments collected in numbers; then
// exactly one mode runs: module, reset, item form or raw command.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  unsigned long port = 1;
  unsigned long budget = 0;
  const ItemForm* item = nullptr;
  bool reset = false;
  ModuleSettings moduleRun;
  std::vector<std::string> numbers;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--port" || a == "--budget") {
      // --port and --budget share parsing: port takes 1 to 9 and budget 1 to 3600000 ms;
      // parseNumber allows 0, so zero is refused separately, leaving budget 0 to mean "not given".
      unsigned long* target = a == "--port" ? &port : &budget;
      const unsigned long max = a == "--port" ? 9 : 3600000;
      if (i + 1 >= args.size() || !parseNumber(args[++i], max, target) || *target == 0)
        return usageError(a + " needs a number from 1 to " + std::to_string(max));
    } else if (a == "--reset") {
      reset = true;
    } else if (a == "--module") {
      if (i + 1 >= args.size() || (args[i + 1] != "diag" && args[i + 1] != "factory"))
        return usageError("--module needs diag or factory");
      moduleRun.kind = args[++i];
    } else if (a == "--set") {
      // A --set with nothing after it is parsed as empty text, so it ends in the LABEL=VALUE
      // error; text after the first '=' may itself hold '='.
      const std::string text = i + 1 < args.size() ? args[++i] : "";
      const auto eq = text.find('=');
      if (eq == std::string::npos || eq == 0) return usageError("--set needs LABEL=VALUE");
      moduleRun.sets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    } else if (a == "--file") {
      if (i + 1 >= args.size()) return usageError("--file needs a file");
      moduleRun.file = args[++i];
      moduleRun.hasFile = true;
    } else if (a.rfind("--", 0) == 0) {
      for (const ItemForm& form : kItemForms)
        if (a == form.option) item = &form;
      if (!item) return usageError("unknown option " + a);
    } else {
      numbers.push_back(a);
    }
  }

  // The device is built on the chosen port before the mode is checked, so it exists for every path
  // below.
  COrvane device(static_cast<int>(port));
  if (!moduleRun.kind.empty()) {
    // In module mode the one positional argument is the button label, which need not be a number,
    // and no raw command parts may be given.
    if (reset || item || numbers.size() != 1) return usageError("--module takes one BUTTON and no raw command");
    moduleRun.button = numbers[0];
    return runModule(device, moduleRun);
  }
  // --set and --file only make sense with --module and are refused otherwise.
  if (!moduleRun.sets.empty() || moduleRun.hasFile) return usageError("--set and --file go with --module");
  if (reset) {
    if (item || !numbers.empty()) return usageError("--reset takes no command");
    std::printf("command: reset of LPT%lu\n", port);
    if (!device.reset()) return reportFailure();
    std::printf("result:  success\n");
    return 0;
  }

  // A raw command given only MODULE and CODE keeps flags FLAGS_CHANGE and item and value 0.
  unsigned long module = 0, code = 0, flags = FLAGS_CHANGE, itemId = 0, value = 0;
  if (item) {
    const size_t wanted = item->write ? 3 : 2;
    if (numbers.size() != wanted)
      return usageError(std::string(item->option) + (item->write ? " needs MODULE ITEM VALUE" : " needs MODULE ITEM"));
    // The value range follows the item size: 1 byte up to 0xFF, 2 bytes up to 0xFFFF, otherwise 32
    // bits.
    const unsigned long maxValue = item->size == 1 ? 0xFF : item->size == 2 ? 0xFFFF : 0xFFFFFFFF;
    if (!parseNumber(numbers[0], 255, &module) || !parseNumber(numbers[1], 255, &itemId) ||
        (item->write && !parseNumber(numbers[2], maxValue, &value)))
      return usageError("module and item are 0 to 255, the value must fit the item");
    code = static_cast<unsigned long>(item->code);
    flags = static_cast<unsigned long>(item->flags);
    // Item commands default to COrvane::kItemTimeBudget; raw commands leave budget 0, so
    // setTimeBudget is skipped and the command keeps its own default.
    if (!budget) budget = COrvane::kItemTimeBudget;
  } else {
    if (numbers.size() < 2 || numbers.size() > 5) return usageError("a command needs MODULE and CODE");
    // Positional argument i fills field i, so "vivora-cmd 128 136" sets module 128 and code 136;
    // only VALUE may exceed 255.
    const unsigned long max[] = {255, 255, 255, 255, 0xFFFFFFFF};
    unsigned long* fields[] = {&module, &code, &flags, &itemId, &value};
    for (size_t i = 0; i < numbers.size(); ++i)
      if (!parseNumber(numbers[i], max[i], fields[i]))
        return usageError("\"" + numbers[i] + "\" is not a number from 0 to " + std::to_string(max[i]));
  }

  // Item values sit in the command's value bytes as the item's size lays them out.
  CCommand command = [&] {
    // Each branch builds the CCommand with the value type matching the item size; raw commands and
    // 4-byte items take the DWORD overload.
    const int m = static_cast<int>(module), c = static_cast<int>(code), f = static_cast<int>(flags),
              it = static_cast<int>(itemId);
    if (item && item->size == 1) return CCommand(m, c, f, it, static_cast<BYTE>(value), &device);
    if (item && item->size == 2) return CCommand(m, c, f, it, static_cast<WORD>(value), &device);
    return CCommand(m, c, f, it, static_cast<DWORD>(value), &device);
  }();
  if (budget) command.setTimeBudget(static_cast<int>(budget));

  std::printf("command: %s (module %lu, code %lu, flags 0x%02lx, item %lu) on LPT%lu\n",
              hexBytes(command.getCommandBytes()).c_str(), module, code, flags, itemId, port);
  const BOOL ok = command.send();
  const BYTE* reply = command.getReplyBytes();
  // A reply whose first three bytes are all zero is shown as no reply; otherwise byte 2 is named
  // as the status.
  if (reply[2] || reply[0] || reply[1])
    std::printf("reply:   %s (status %d, %s)\n", hexBytes(reply).c_str(), reply[2],
                statusText(reply[2]));
  else
    std::printf("reply:   none\n");
  if (!ok) return reportFailure();
  if (item && !item->write) {
    // The reply accessor matches the item size, and the hex field is two digits per byte, so a
    // 2-byte value of 258 prints "258 (0x0102)".
    const unsigned long v = item->size == 1   ? command.getReplyByte()
                            : item->size == 2 ? command.getReplyShort()
                                              : command.getReplyLong();
    std::printf("value:   %lu (0x%0*lx)\n", v, item->size * 2, v);
  }
  std::printf("result:  success\n");
  return 0;
}
