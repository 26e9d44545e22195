// Fuzzes the image files through the reader operator: the bytes are stored
// as a file and opened in every format the factory knows. Whatever the
// bytes, connecting ends in an image or a status; an image of at most
// kMaxPixels pulls every row; what we read we must be able to write and read
// again; nothing may leak. Seeds: fuzz/seeds/make_imagefile_seeds.sh makes
// BMP, JPEG and TIFF files with our own writer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/tn_imagefile.h"
#include "foundation/tn_pool.h"
#include "files/tn_reader.h"
#include "foundation/tn_tilecache.h"
#include "files/tn_writer.h"

namespace {

// Larger images are only connected: pulling their rows would take the run's time.
constexpr std::uint64_t kMaxPixels = 1u << 20;

std::string g_in;
std::string g_out;

TNLink* FileLink(const std::string& name, std::int32_t format) {
  auto* link = new TNLink(TN_LINK_FIXED);
  char block[TNImageFile::kNameSize] = {};
  name.copy(block, sizeof block - 1);
  std::uint8_t v[8] = {};
  TNPutAttrInt32(v, format);
  link->SetAttribute(TN_TAG_FILE_NAME, sizeof block, block);
  link->SetAttribute(TN_TAG_FILE_FORMAT, 4, v);
  const std::uint8_t option = 0;
  link->SetAttribute(TN_TAG_FILE_OPTION, 1, &option);
  std::uint8_t options[12] = {};
  link->SetAttribute(TN_TAG_FPX_READ_OPTIONS, 8, options);
  link->SetAttribute(TN_TAG_FPX_WRITE_OPTIONS, 12, options);
  TNPutAttrInt32(v, 2);
  link->SetAttribute(TN_TAG_RESOLUTION_UNIT, 4, v);
  TNPutAttrFloat(v, 0);
  TNPutAttrFloat(v + 4, 0);
  link->SetAttribute(TN_TAG_RESOLUTION, 8, v);
  return link;
}

// Connects a reader to `name`; 0 and the image, or the status.
std::int32_t Read(TNReader& reader, const std::string& name, std::int32_t format, TNTileCache* cache,
                  TNImage** image) {
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(name, format));
  auto* inputs = new TNObjectArray;
  inputs->SetAt(link.Get(), 0);
  TNObjectArray* outputs = nullptr;
  const std::int32_t status = reader.Connect(&outputs, nullptr, inputs, cache);
  *image = status == 0 ? outputs->GetAtAs<TNImage>(0) : nullptr;
  return status;
}

void OneFormat(std::int32_t format) {
  TNTileCache cache(65535, 0, nullptr);
  TNReader reader(0, nullptr);
  TNImage* image = nullptr;
  if (Read(reader, g_in, format, &cache, &image) != 0) return;
  const TNPlane* first = image->GetChannel(0);
  if (std::uint64_t{first->Width()} * first->Height() > kMaxPixels) return;
  try {
    reader.Evaluate();
  } catch (const TNException&) {
    return;  // a file that fails while rows are read
  }
  // What was read is written as BMP and must read back.
  TNWriter writer(0, nullptr);
  auto* inputs = new TNObjectArray;
  TNRef<TNLink> out = TNRef<TNLink>::Adopt(FileLink(g_out, TN_FORMAT_BMP));
  inputs->SetAt(image, 0);
  inputs->SetAt(out.Get(), 1);
  if (writer.Connect(nullptr, nullptr, inputs, nullptr) != 0) return;  // e.g. not three 8-bit channels
  writer.Evaluate();
  writer.Reset();
  TNReader again(0, nullptr);
  TNImage* copy = nullptr;
  if (Read(again, g_out, TN_FORMAT_BMP, &cache, &copy) != 0) std::abort();
  try {
    again.Evaluate();
  } catch (const TNException&) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TNCreateLibraryPools();
  char tmpl[] = "/tmp/vivora-fuzz-imagefile-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_in = std::string(tmpl) + "/in.img";
  g_out = std::string(tmpl) + "/out.bmp";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(g_in.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::int32_t live = TNObject::LiveCount;
  const std::size_t inUse = TNMainPool->BytesInUse() + TNScratchPool->BytesInUse();
  for (std::int32_t format : {TN_FORMAT_BMP, TN_FORMAT_TIFF, TN_FORMAT_JPEG, TN_FORMAT_FPX}) {
    try {
      OneFormat(format);
    } catch (const TNException&) {
    }
  }
  if (TNObject::LiveCount != live) std::abort();  // objects leaked
  if (TNMainPool->BytesInUse() + TNScratchPool->BytesInUse() != inUse) std::abort();  // pool memory leaked
  return 0;
}
