// The instruction text file: an instructions record written as 76 lines of
// values, each line ending with a label word that is ignored. Read with the
// rules of C formatted input (white space, line ends included, separates
// items), with every word bounded by its field.
#pragma once

#include <cstddef>

#include "engine/tn_instructions.h"

constexpr int kTNInstructionFileLines = 76;

// Fills `record` from the file. Failures throw: 65/202 the file cannot be
// opened; 19/202 a line holds fewer items than its format (also at the end
// of the file) or a word longer than its field; 32 a value outside its set;
// 64/207 more than 32 bits per sample. Fields not read keep their values.
void ReadInstructionFile(TNInstructionRecord& record, const char* fileName);

// The same over text in memory; `fileName` names it in the last-error record.
void ReadInstructionText(TNInstructionRecord& record, const char* text, std::size_t length,
                         const char* fileName);
