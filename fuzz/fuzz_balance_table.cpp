// Fuzzes the balance table reader: the input is the table file, written as
// NSWTAB.DAT into a temporary Imaging folder. Connect answers 0 with a table
// of finite floats whose size matches the record's count, or 19; nothing is
// left behind once the reader goes.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/tn_datafiles.h"
#include "fuzz_imaging_root.h"
#include "foundation/tn_link.h"
#include "foundation/tn_objectarray.h"
#include "foundation/tn_pool.h"
#include "operators/balance_params.h"
#include "operators/balance_table_reader.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFuzzImagingRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = platform::openFile("C:\\Imaging\\NSWTAB.DAT", "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const std::int32_t live = TNObject::LiveCount;
  auto* link = new TNLink;
  TNBalanceParams record{};
  link->SetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &record);
  auto* inputs = new TNObjectArray;
  inputs->SetAt(link, 0);
  auto* reader = new TNBalanceTableReader(0, nullptr);
  TNObjectArray* outputs = nullptr;
  const std::int32_t status = reader->Connect(&outputs, nullptr, inputs, nullptr);
  link->GetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &record);
  if (status == 0) {
    if (record.table != reader->Table()) std::abort();
    if (record.table != nullptr) {
      TNBuffer* t = record.table;
      const std::size_t n = std::size_t{t->A()} * t->B();
      if (n != record.tableEntries || n == 0 || t->SampleType() != 8) std::abort();
      const auto* v = static_cast<const float*>(t->Lock());
      for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) std::abort();
      t->Unlock();
    } else if (record.tableEntries != 0) {
      std::abort();
    }
  } else if (status != 19) {
    std::abort();
  }
  TNObject::Destroy(reader);
  TNRefObject::Release(link);
  if (TNObject::LiveCount != live) std::abort();
  if (TNMainPool->BytesInUse() != 0 || TNScratchPool->BytesInUse() != 0) std::abort();
  return 0;
}
