// Fuzzes the FlashPix library's reader (open, resolution record, rectangles
// at every level) and the FlashPix file class through the factory (format
// 16, every band of the full and the smallest resolution). Whatever the
// bytes: a status, never a crash or a leak. Pixels pulled are capped.
// Seeds: fuzz/seeds/make_fpx_seeds.sh (files of our own writer).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/tn_fpxfile.h"
#include "foundation/tn_pool.h"
#include "qelfpx.h"

namespace {

// Cap on the pixels of any level or image that is read, so buffers stay small and runs quick.
constexpr std::uint64_t kMaxPixels = 1u << 20;
// Temporary file each input is written to; set once by LLVMFuzzerInitialize.
std::string g_path;

void ThroughTheLibrary() {
  std::uint32_t w, h, tw, th;
  QelfpxColorSpace cs;
  QelfpxImage* image = nullptr;
  // Nothing to close when the open fails.
  if (FPX_OpenImageReadOnly(g_path.c_str(), nullptr, &w, &h, &tw, &th, &cs, &image) != 0) return;
  QelfpxResolutionInfo info;
  if (FPX_GetResolutionInfo(image, &info) == 0) {
    for (std::int16_t l = 0; l < info.count; ++l) {
      // The level's size: halved from the full one.
      std::uint32_t lw = w, lh = h;
      // Each level below the last halves again, rounding up: with three levels and a width of 5,
      // level 0 is 2 wide, level 1 is 3 and level 2 is 5.
      for (std::int16_t k = l; k < info.count - 1; ++k) {
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
      }
      if (std::uint64_t{lw} * lh > kMaxPixels) continue;
      // Sized for four bytes per pixel; each component starts at byte c of it, so up to four
      // components share the buffer.
      std::vector<std::uint8_t> pixels(std::size_t{lw} * lh * 4);
      QelfpxImageDesc desc{};
      desc.componentCount = cs.componentCount;
      for (std::uint32_t c = 0; c < cs.componentCount && c < 4; ++c)
        desc.components[c] = {cs.components[c].color, 0, 1, 1, 4, static_cast<std::int32_t>(4 * lw), pixels.data() + c};
      FPX_ReadImageRectangle(image, 0, 0, lw - 1, lh - 1, static_cast<std::uint32_t>(l), &desc);
      // A second, partial rectangle from mid-image: for a 10 by 9 level it spans (5,3) to (9,8).
      FPX_ReadImageRectangle(image, lw / 2, lh / 3, lw - 1, lh - 1, static_cast<std::uint32_t>(l), &desc);
    }
  }
  FPX_CloseImage(image);
}

void ThroughTheFactory(std::uint32_t mode) {
  auto* link = new TNLink(TN_LINK_FIXED);
  char block[TNImageFile::kNameSize] = {};
  // The block is zeroed and at most its size less one is copied, so the name stays NUL-terminated
  // even when cut.
  g_path.copy(block, sizeof block - 1);
  std::uint8_t v[8] = {};
  TNPutAttrInt32(v, TN_FORMAT_FPX);
  link->SetAttribute(TN_TAG_FILE_NAME, sizeof block, block);
  link->SetAttribute(TN_TAG_FILE_FORMAT, 4, v);
  TNPutAttrInt32(v, static_cast<std::int32_t>(mode));
  link->SetAttribute(TN_TAG_FPX_READ_OPTIONS, 8, v);
  TNImageFile* file = nullptr;
  const std::int32_t status = OpenImageFile(link, TN_FILE_READ, &file);
  // The link's reference is dropped whether or not the open succeeded; on failure there is no file
  // to destroy.
  TNRefObject::Release(link);
  if (status != 0) return;
  try {
    TNLink* description = file->ReadDescription();
    const std::int32_t check = file->CheckDescription(description);
    std::uint8_t bytes[kTNChannelDescLength];
    const bool described = description->GetAttribute(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes) == 0;
    TNRefObject::Release(description);
    const TNChannelDesc d = TNChannelDesc::Decode(bytes);
    if (check == 0 && described && std::uint64_t{d.width} * d.height <= kMaxPixels) {
      std::vector<std::uint8_t> planes(std::size_t{d.width} * 16 * 3);
      std::vector<TNRow> rows(48);
      for (std::uint32_t c = 0; c < 3; ++c)
        for (std::uint32_t k = 0; k < 16; ++k) rows[c * 16 + k] = planes.data() + (std::size_t{c} * 16 + k) * d.width;
      TNRow* table[3] = {&rows[0], &rows[16], &rows[32]};
      // Reads in bands of 16 rows into three planes of 16 row pointers each; a height of 40 gives
      // bands at 0, 16 and 32 of 16, 16 and 8 rows.
      for (std::uint32_t first = 0; first < d.height; first += 16)
        file->ReadRows(TNRegion(0, float(first), float(d.width), float(std::min(16u, d.height - first))), table, 3);
    }
  } catch (const TNException&) {
  }
  // Also reached after a TNException, so a failed read still frees the file.
  TNObject::DestroyQuietly(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TNCreateLibraryPools();
  char tmpl[] = "/tmp/vivora-fuzz-fpx-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_path = std::string(tmpl) + "/in.fpx";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::int32_t live = TNObject::LiveCount;
  // Baselines taken before both passes; afterwards the library's user count must be zero and
  // objects and pool bytes back at these values, or the run aborts as a leak.
  const std::size_t inUse = TNMainPool->BytesInUse() + TNScratchPool->BytesInUse();
  ThroughTheLibrary();
  ThroughTheFactory(2);
  ThroughTheFactory(3);
  if (FpxUserCount() != 0) std::abort();
  if (TNObject::LiveCount != live) std::abort();
  if (TNMainPool->BytesInUse() + TNScratchPool->BytesInUse() != inUse) std::abort();
  return 0;
}
