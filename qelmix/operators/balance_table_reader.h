// Loads the balance's weight table ("NSWTAB.DAT" in the Imaging folder, or
// the file the balance record names) when connected, and hands it to the
// scene balance through the record (attribute 0x8021) of its input link,
// which becomes its output 0.
//
// Table file, little-endian: "SAWT", width and height (signed 32-bit; the
// first dimension is x), then width x height floats, x fastest. At most
// 65535 values, all finite.
#pragma once

#include <cstdint>

#include "foundation/tn_operator.h"
#include "foundation/tn_pool.h"

class TNBalanceTableReader : public TNOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_BALANCE_TABLE_READER;
  static constexpr char kDefaultName[] = "NSWTAB.DAT";
  static constexpr std::uint32_t kMaxEntries = 65535;

  TNBalanceTableReader(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNBalanceTableReader() override;

  std::uint16_t ClassId() const override { return kClassId; }
  TNObject* Clone() const override { return new TNBalanceTableReader(0, ownerTree); }

  // 0, or: 79 without the Imaging folder, 23/24 without a link at item 0,
  // the attribute status without a balance record, 21 (detail 204, path)
  // when the file does not open, 19 (detail 204, path) for a wrong magic, a
  // short file, a negative size, more than 65535 values or a value that is
  // not finite. The inputs array is the reader's in every case.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  // All the work happens in Connect.
  void Evaluate() override {}
  // Releases the table and the inputs array.
  void Reset() override;

  TNBuffer* Table() const noexcept { return table_; }

 protected:
  void Dispose() override;

 private:
  TNBuffer* table_ = nullptr;
};
