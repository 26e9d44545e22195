// Fuzzes the transform stream reader: any bytes either give a transform or a
// clean refusal. A transform that reads is run over a short row, inverted and
// reduced where it can be, and must write a stream that reads back to the
// same bytes; no pool memory may outlive it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "colour/tn_transform.h"
#include "colour/tn_colour_settings.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_status.h"

namespace {

constexpr int kLength = 17;

// Streams are closed on refusals too: a leaked one per input runs the
// fuzzer out of memory within minutes.
struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

std::vector<std::uint8_t> WriteAll(const TNTransform& t) {
  char* buffer = nullptr;
  std::size_t length = 0;
  File out(open_memstream(&buffer, &length));
  try {
    t.Write(out.get());
  } catch (...) {
    out.reset();
    std::free(buffer);
    throw;
  }
  out.reset();
  std::vector<std::uint8_t> bytes(buffer, buffer + length);
  std::free(buffer);
  return bytes;
}

TNTransform* ReadAll(const std::vector<std::uint8_t>& bytes) {
  File in(fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"));
  return TNReadTransform(in.get());
}

void Exercise(TNTransform& t, const std::uint8_t* data, std::size_t size) {
  const TNTransformDesc& d = t.Desc();
  // Four bytes per sample covers every type a transform runs on.
  std::vector<std::uint8_t> in(std::size_t{d.inChannels} * kLength * 4), out(std::size_t{d.outChannels} * kLength * 4);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = size ? data[i % size] : 0;
  std::vector<void*> inRows(d.inChannels), outRows(d.outChannels);
  std::vector<TNChannelRows> inEntries(d.inChannels), outEntries(d.outChannels);
  for (int c = 0; c < d.inChannels; ++c) {
    inRows[c] = in.data() + c * kLength * 4;
    inEntries[c] = &inRows[c];
  }
  for (int c = 0; c < d.outChannels; ++c) {
    outRows[c] = out.data() + c * kLength * 4;
    outEntries[c] = &outRows[c];
  }
  t.Prepare(kLength);
  t.Run(inEntries.data(), outEntries.data(), 1, kLength);
  t.Release();
  (void)t.IsIdentity();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TNCreateLibraryPools();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TNSetLutPrecision(15);
  const std::size_t before = TNMainPool->BytesInUse();
  std::vector<std::uint8_t> stream(data, data + size);
  TNTransform* t = nullptr;
  try {
    t = ReadAll(stream);
  } catch (const TNException&) {
    t = nullptr;
  }
  if (t != nullptr) {
    try {
      Exercise(*t, data, size);
      const std::vector<std::uint8_t> first = WriteAll(*t);
      TNTransform* again = ReadAll(first);
      if (again == nullptr || WriteAll(*again) != first) std::abort();
      TNRefObject::Release(again);
      try {
        t->Invert();
        Exercise(*t, data, size);
      } catch (const TNException&) {
      }
      t->ReducePrecision();
      Exercise(*t, data, size);
    } catch (const TNException&) {
    }
    TNRefObject::Release(t);
  }
  if (TNMainPool->BytesInUse() != before) std::abort();  // a leak
  return 0;
}
