// Fuzzes the delta-coded block reader: the first two bytes give the number of
// values the caller expects, the rest is the stream. A block that reads must
// survive a write and a second read unchanged, and no work block may leak.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/tn_delta.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_status.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TNCreateLibraryPools();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t n = data[0] | (data[1] << 8);
  std::FILE* in = size > 2 ? fmemopen(const_cast<std::uint8_t*>(data + 2), size - 2, "rb")
                           : std::tmpfile();
  if (!in) return 0;
  std::vector<std::int16_t> values(n + 1, 0x5A5A);
  bool ok = true;
  try {
    ReadDelta16(in, values.data(), n);
  } catch (const TNException&) {
    ok = false;
  }
  std::fclose(in);
  if (values[n] != 0x5A5A) std::abort();  // wrote past n values

  if (ok) {
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    const std::size_t written = WriteDelta16(out, values.data(), n);
    std::fclose(out);
    if (written != length) std::abort();
    std::FILE* again = fmemopen(buffer, length ? length : 1, "rb");
    std::vector<std::int16_t> back(n + 1, 0);
    if (ReadDelta16(again, back.data(), n) != written) std::abort();
    std::fclose(again);
    std::free(buffer);
    for (std::size_t i = 0; i < n; ++i)
      if (back[i] != values[i]) std::abort();
  }
  if (TNScratchPool->BytesInUse() != 0) std::abort();
  return 0;
}
