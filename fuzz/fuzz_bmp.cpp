// Bitmap files come from users and print jobs: whatever the bytes, loading
// must end in an image or a refusal, and every later use of a loaded image
// (turns, streamed copies, drawing) must stay inside it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/gdi.h"
#include "platform/platform.h"
#include "printer/dib.h"
#include "printer/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const bool quiet = [] {
    char tmpl[] = "/tmp/vivora-fuzz-bmp-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) std::abort();
    platform::setRootFolder(made);
    // The log would open and append two files per entry.
    for (unsigned level : {LOG_FATAL, LOG_WARNING, LOG_SEQUENCE}) theLog.setLevel(level, false);
    return true;
  }();
  (void)quiet;

  BITMAPINFOHEADER seed{};
  seed.biWidth = 2;
  seed.biHeight = 2;
  CDib dib(seed, 480, 580);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      fmemopen(const_cast<std::uint8_t*>(data), size ? size : 1, "rb"), std::fclose);
  if (!file || !size) return 0;
  if (!dib.Read(file.get())) return 0;

  dib.ComputePreviewRect();
  const int w = dib.GetWidth();
  const int h = dib.GetHeight();
  if (static_cast<long long>(w) * h > (1 << 16)) return 0; // keep runs fast
  for (int y : {0, h - 1, h})
    for (int x : {0, w - 1, w}) (void)dib.GetPixelAddress(x, y);
  std::unique_ptr<CDib> turned = dib.Rotate90();
  if (turned) {
    // Stream this image's bytes (and some more) into the turn in odd chunks.
    BYTE* at = nullptr;
    const std::size_t total = static_cast<std::size_t>(dib.GetImageSize()) + 5;
    std::unique_ptr<BYTE[]> bytes(new BYTE[total]());
    for (std::size_t p = 0; p < total; p += 7) at = turned->CopyBitsRotated(at, bytes.get() + p, std::min<std::size_t>(7, total - p));
    turned->CopyBits(nullptr, bytes.get(), total);
  }
  platform::RasterDC dc(16, 16);
  SetStretchBltMode(&dc, size % 2 ? HALFTONE : COLORONCOLOR);
  dib.DrawPreview(&dc, -3, 2, 20, 9);
  return 0;
}
