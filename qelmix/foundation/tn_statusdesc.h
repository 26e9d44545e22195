// Sentences for status codes, read from the status text file "tnv_stat.txt"
// in the Common folder. A line of that file (ending CR LF, at most 259
// characters) holds: non-digits, a decimal number, one non-digit, anything up
// to "=", and the text. Numbers 0-18 carry the brief classes' texts, 200 and
// up the detail numbers' texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/tn_status.h"

constexpr std::size_t kTNStatusLineSize = 260;  // 259 characters and the NUL
constexpr const char* kTNStatusFileName = "tnv_stat.txt";
// What the exported description function answers when the file fails.
constexpr const char* kTNStatusFileError = "Cannot open or read error text file TNV_STAT.TXT";

// Describes `status` into `buffer` (length bytes): the brief class's text,
// " - " and the code, then, when the last-error record holds the same code,
// "; " and its detail's text and " " and its own text, each part only when it
// exists and fits. Returns the length written; 0 for a null buffer or a
// length of 0 or less (or an empty result); -1 when the status text file is
// missing, unreadable or has no line for the class.
int TNDescribeStatus(TNStatus status, char* buffer, int length);

// The status text file's path (a buffer of `size` bytes). False when the
// Common folder cannot be read; the failure does not leave this function.
bool TNStatusFilePath(char* path, std::size_t size);

// Copies the text of the first line numbered `number` (taken modulo 65536)
// into buffer, cut to length - 1 characters and terminated. Returns the
// characters copied, or -1 when no line has the number.
int TNFindStatusText(char* buffer, int length, std::int32_t number, const char* block,
                     std::size_t blockLength);

// Copies the next CR LF-ended line from `position` into `line` (at most 259
// characters; a longer line is cut) and moves past it. False at the end of
// the block; a last line without CR LF is never returned.
bool TNNextLine(const char* block, std::size_t& position, char* line, std::size_t blockLength);
