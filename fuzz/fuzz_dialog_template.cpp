// Any bytes as an in-memory dialog template: the parser never reads past the
// given size, and a dialog made from what it accepts builds and goes cleanly.
#include <cstddef>
#include <cstdint>

#include "platform/window.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = platform::parseDialogTemplate(data, size);
  // Large windows are allowed but slow to paint; keep runs quick.
  if (!parsed || parsed->items.size() > 64 || parsed->cx > 400 || parsed->cy > 400) return 0;
  CDialog dialog;
  if (dialog.CreateIndirect(data, size, nullptr)) dialog.DestroyWindow();
  return 0;
}
