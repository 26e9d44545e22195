// The print record (attribute 0x8039): how big the print is to be, as scale
// factors (kind 0) or as a size in a unit (any other kind). The instruction
// node writes it from the print-size request; the layout node and its
// calculator read it. Sizes are floats holding whole values.
#pragma once

#include <cstdint>

#include "foundation/tn_bytes.h"

constexpr std::uint32_t kTNTagPrintRecord = 0x8039;
constexpr std::uint32_t kTNPrintRecordSize = 28;

enum : std::int32_t {
  TN_PRINT_FACTORS = 0,  // kind: factorX / factorY given
  TN_PRINT_SIZE = 1,     // kind: width / height given in `unit`
};

// Size units: 1 inch, 2 centimetre, 3 millimetre, any other value pixels
// (the instruction node writes 4 with scale factors).
struct TNPrintRecord {
  std::int32_t kind = TN_PRINT_FACTORS;
  float factorX = 1.0f;
  float factorY = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::int32_t unit = 4;
  std::uint8_t keepGeometry = 0;  // E
  std::uint8_t twoStage = 0;      // F: reduce in two stages

  void Encode(std::uint8_t (&b)[kTNPrintRecordSize]) const noexcept {
    TNPutLE32(b, static_cast<std::uint32_t>(kind));
    TNPutLEFloat(b + 4, factorX);
    TNPutLEFloat(b + 8, factorY);
    TNPutLEFloat(b + 12, width);
    TNPutLEFloat(b + 16, height);
    TNPutLE32(b + 20, static_cast<std::uint32_t>(unit));
    b[24] = keepGeometry;
    b[25] = twoStage;
    b[26] = b[27] = 0;
  }
  static TNPrintRecord Decode(const std::uint8_t (&b)[kTNPrintRecordSize]) noexcept {
    TNPrintRecord r;
    r.kind = static_cast<std::int32_t>(TNGetLE32(b));
    r.factorX = TNGetLEFloat(b + 4);
    r.factorY = TNGetLEFloat(b + 8);
    r.width = TNGetLEFloat(b + 12);
    r.height = TNGetLEFloat(b + 16);
    r.unit = static_cast<std::int32_t>(TNGetLE32(b + 20));
    r.keepGeometry = b[24];
    r.twoStage = b[25];
    return r;
  }
};
