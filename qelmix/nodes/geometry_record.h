// The geometry record (attribute 0x8028 and the layout node's 0x805d, 0x805e,
// 0x805f, 40 bytes little-endian) and the scale record (0x803a, 16 bytes)
// that resize stages are driven by.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/tn_bytes.h"

constexpr std::uint32_t kTNTagGeometry = 0x8028;
constexpr std::uint32_t kTNGeometryLength = 40;
constexpr std::uint32_t kTNTagScaleRecord = 0x803a;
constexpr std::uint32_t kTNScaleRecordLength = 16;

struct TNGeometryRecord {
  double angle = 0.0;  // degrees
  float factorX = 1.0f;
  float factorY = 1.0f;
  float fill[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // the affine warp's fill values
  std::uint8_t twoStage = 0;                 // 1 allows the two-stage reduction

  static TNGeometryRecord Decode(const std::uint8_t* b) noexcept {
    TNGeometryRecord r;
    r.angle = TNGetLEDouble(b);
    r.factorX = TNGetLEFloat(b + 8);
    r.factorY = TNGetLEFloat(b + 12);
    for (int i = 0; i < 4; ++i) r.fill[i] = TNGetLEFloat(b + 16 + 4 * i);
    r.twoStage = b[32];
    return r;
  }
  void Encode(std::uint8_t* b) const noexcept {
    TNPutLEDouble(b, angle);
    TNPutLEFloat(b + 8, factorX);
    TNPutLEFloat(b + 12, factorY);
    for (int i = 0; i < 4; ++i) TNPutLEFloat(b + 16 + 4 * i, fill[i]);
    std::memset(b + 32, 0, 8);
    b[32] = twoStage;
  }
};

// {factor, two-stage flag}, the rest zero.
inline void TNEncodeScaleRecord(std::uint8_t* b, double factor, std::uint8_t twoStage) noexcept {
  std::memset(b, 0, kTNScaleRecordLength);
  TNPutLEDouble(b, factor);
  b[8] = twoStage;
}
