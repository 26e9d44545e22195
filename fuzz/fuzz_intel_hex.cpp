// The emulated printer decodes the firmware it is sent as Intel HEX: any
// bytes give an image or a refusal, an image's data lies where it says, and
// what decodes writes back into a file that decodes to the same data.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "emulator/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emu::HexLimits limits;
  limits.maxDataBytes = 1u << 16; // keep runs quick
  std::string error;
  const auto image = emu::decodeIntelHex(data, size, &error, limits);
  if (!image) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::uint64_t total = 0;
  for (const auto& block : image->blocks) {
    if (block.bytes.empty() || block.address < image->lowest ||
        block.address + (block.bytes.size() - 1) > image->highest)
      std::abort();
    total += block.bytes.size();
  }
  if (total != image->dataBytes) std::abort();
  // Each block written back on its own decodes to the same bytes.
  for (const auto& block : image->blocks) {
    const std::string text = emu::encodeIntelHex(block.bytes, block.address);
    const auto again = emu::decodeIntelHex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &error);
    if (!again || again->dataBytes != block.bytes.size() || again->lowest != block.address) std::abort();
    std::string joined;
    for (const auto& b : again->blocks) joined.append(b.bytes.begin(), b.bytes.end());
    if (joined != std::string(block.bytes.begin(), block.bytes.end())) std::abort();
  }
  return 0;
}
