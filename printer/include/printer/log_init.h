// Builds `theLog` before any static object of a file that includes this
// header (every printer header does) and destroys it after them, whatever the
// order in which the files are initialised.
#pragma once

namespace printer_detail {
struct LogInit {
  LogInit();
  ~LogInit();
};
static LogInit logInit;
} // namespace printer_detail
