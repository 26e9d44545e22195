// The balance parameter record, attribute 0x8021: the scene balance
// operator's settings and the weight table the balance table reader adds.
// It holds pointers, so it only travels inside one process; in this 64-bit
// build it is kTNBalanceParamsLength (64) bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/tn_attributes.h"

class TNBuffer;

struct TNBalanceParams {
  std::uint16_t activityThreshold;  // a block counts when max - min exceeds it; 0xFFFF means 90
  std::uint16_t balanceWindow;      // width of the balance-point window (code values)
  std::uint16_t blockSize;          // side of the measuring block; 0 means 2
  std::uint16_t targetLevel;        // level the estimates aim at
  std::uint16_t rangeLimit;         // largest range kept above the darkest block; 0 means 2250
  std::uint16_t rangeWindow;        // depth below the top of the range the estimates use
  std::uint16_t clipCount;          // weight clipped off the bright end
  std::int16_t levelOffset;         // added to the averaged estimate
  std::uint16_t estimatorMask;      // bit 0 mid-range, 1 mean, 2 balance point; 0 means 7
  std::uint16_t tableEntries;       // width x height of the table; 0 = no table
  TNBuffer* table;                  // float weights, width x height
  std::uint16_t strength;           // percent applied to the exposure shift
  const char* tableFileName;        // table file for the reader; null = its default
  std::uint8_t colourSelect;        // 1 = choose a colour correction
  std::int32_t colourChoice;        // 0 average, 1 highlight, 2 brightest, 3 near-neutral
  float fixedShift;                 // exposure offset in code values
  std::uint8_t useFixedShift;       // 1 = add fixedShift
};

static_assert(sizeof(TNBalanceParams) == kTNBalanceParamsLength, "balance record size");
static_assert(offsetof(TNBalanceParams, tableEntries) == 18, "");
static_assert(offsetof(TNBalanceParams, table) == 24, "");
static_assert(offsetof(TNBalanceParams, strength) == 32, "");
static_assert(offsetof(TNBalanceParams, tableFileName) == 40, "");
static_assert(offsetof(TNBalanceParams, colourSelect) == 48, "");
static_assert(offsetof(TNBalanceParams, colourChoice) == 52, "");
static_assert(offsetof(TNBalanceParams, fixedShift) == 56, "");
static_assert(offsetof(TNBalanceParams, useFixedShift) == 60, "");
