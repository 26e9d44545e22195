/*
 * Connect does all the reader's work. It takes the balance record from the link at input 0, loads
 * the weight table from the file the record names or from the default file in the Imaging folder,
 * and checks the magic, the sizes and every value. It then writes the record back onto that same
 * link with the table pointer and entry count, and that link becomes output 0. Reset and the
 * destructor release the table the reader holds.
 */
#include "operators/balance_table_reader.h"

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_samples.h"
#include "operators/balance_params.h"

TNBalanceTableReader::TNBalanceTableReader(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNOperator(unused, ownerTree) {}

TNBalanceTableReader::~TNBalanceTableReader() { TNRef<TNBuffer>::Adopt(table_).Reset(); }

void TNBalanceTableReader::Dispose() { DisposeAfterReset(); }

// Both fields are cleared first, and the inputs array is destroyed even when releasing the table
// throws, so a second Reset finds nothing left to free.
void TNBalanceTableReader::Reset() {
  TNBuffer* table = table_;
  table_ = nullptr;
  TNObjectArray* array = inputs;
  inputs = nullptr;
  try {
    TNRefObject::Release(table);
  } catch (...) {
    TNObject::Destroy(array);
    throw;
  }
  TNObject::Destroy(array);
}

std::int32_t TNBalanceTableReader::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                           TNTileCache*) {
  if (outputsOut) *outputsOut = nullptr;
  // A new inputs array replaces the old one, and any error from releasing the old one is ignored
  // so the connection can go on.
  if (inputs != nullptr && inputs != inputsArray) {
    try {
      ReleaseAll();
    } catch (const TNException&) {
    }
  }
  inputs = inputsArray;
  // Every error return goes through here, so on failure the reader keeps no inputs array.
  const auto fail = [&](std::int32_t status) {
    TNObjectArray* array = inputs;
    inputs = nullptr;
    TNObject::DestroyQuietly(array);
    return status;
  };
  try {
    char path[kTNPathSize];
    std::strcpy(path, kDefaultName);
    std::uint16_t pathStatus = TNImagingPath(path, sizeof path);
    if (pathStatus != 0) return fail(pathStatus);
    if (inputs == nullptr) return fail(TN_MISSING);
    auto* link = static_cast<TNLink*>(inputs->GetAtOfClass(0, TN_CLASS_LINK));
    if (link == nullptr) return fail(TN_MISSING);
    TNBalanceParams record{};
    std::int32_t status = link->GetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &record);
    if (status != 0) return fail(status);
    // A name in the record takes precedence over the Imaging-folder default built above.
    std::string name = record.tableFileName ? record.tableFileName : path;

    TNFilePtr file(TNOpenFile(name.c_str(), "rb"));
    if (!file) TNThrowStatus(TN_FILE_OPEN, TN_DETAIL_IO, name.c_str());
    const auto bad = [&] { TNThrowStatus(TN_BAD_MAGIC, TN_DETAIL_IO, name.c_str()); };
    std::uint8_t header[12];
    if (std::fread(header, 1, 4, file.get()) != 4 || std::memcmp(header, "SAWT", 4) != 0) bad();
    if (std::fread(header + 4, 1, 8, file.get()) != 8) bad();
    const auto width = static_cast<std::int32_t>(TNGetLE32(header + 4));
    const auto height = static_cast<std::int32_t>(TNGetLE32(header + 8));
    // Sizes are checked before anything is allocated.
    if (width < 0 || height < 0) bad();
    // The product is taken in 64 bits, so 70000 x 70000 cannot wrap below 65535 and slip past the
    // limit check.
    const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
    if (count > kMaxEntries) bad();

    // An empty table is no table: the balance ignores a count of 0.
    TNRef<TNBuffer>::Adopt(table_).Reset();
    // The old table is gone before the new one is read, so a failed load leaves the reader with no
    // table.
    table_ = nullptr;
    if (count != 0) {
      table_ = new TNBuffer(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), TN_SAMPLE_FLOAT);
      auto* values = static_cast<float*>(table_->Lock());
      const std::size_t got = std::fread(values, sizeof(float), count, file.get());
      bool finite = got == count;
      // Each float is read raw and rebuilt from its little-endian bytes in place. The loop stops
      // at the first non-finite value, and a short read skips the loop altogether.
      for (std::size_t i = 0; finite && i < count; ++i) {
        const std::uint32_t bits = TNGetLE32(reinterpret_cast<const std::uint8_t*>(values + i));
        std::memcpy(values + i, &bits, sizeof bits);
        finite = std::isfinite(values[i]);
      }
      table_->Unlock();
      if (!finite) bad();
    }
    // The count is at most 65535, so it fits in 16 bits; a count of 0 leaves table null.
    record.tableEntries = static_cast<std::uint16_t>(count);
    record.table = table_;

    if (outputs != nullptr) TNObject::Destroy(outputs);
    outputs = nullptr;
    outputs = new TNObjectArray;
    status = link->SetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &record, false);
    if (status != 0) return fail(status);
    outputs->SetAt(link, 0);
    if (outputsOut) *outputsOut = outputs;
    connected = 1;
    return TN_OK;
  } catch (const TNException& e) {
    return fail(e.Code());
  }
}
