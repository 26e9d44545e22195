// Instruction text files for the tests: the writer (instruction_lines.h) and
// a field-by-field comparison of records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "instruction_lines.h"

// Compares two records field by field (through the public form, whose
// padding the conversion never writes) and their output quality.
inline void ExpectSameRecord(const TNInstructionRecord& a, const TNInstructionRecord& b) {
  TNInstructions pa, pb;
  std::memset(&pa, 0, sizeof pa);
  std::memset(&pb, 0, sizeof pb);
  CopyRecordToCStruct(a, pa);
  CopyRecordToCStruct(b, pb);
  const unsigned char* x = reinterpret_cast<const unsigned char*>(&pa);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(&pb);
  for (std::size_t i = 0; i < sizeof pa; ++i)
    if (x[i] != y[i]) {
      ADD_FAILURE() << "records differ at public offset " << i;
      break;
    }
  EXPECT_EQ(a.outputQuality, b.outputQuality);
}
