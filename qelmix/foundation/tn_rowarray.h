// Row arrays: a table of row pointers and the rows themselves in one scratch
// block, so a work area of several rows is one allocation and one free
// (TNFreeRowArrayAndNull in tn_datafiles.h).
#pragma once

#include <cstddef>
#include <cstdint>

// One TNScratchPool block, zero-filled: `rows` row pointers, then the rows,
// each columns x bytesPerSample bytes rounded up to a multiple of 8 and
// starting on an 8-byte boundary. A size that does not fit in memory throws
// 151; zero rows or columns, 150.
void** TNAllocRowArray(std::size_t columns, std::size_t rows, std::size_t bytesPerSample);

template <class T>
T** TNAllocRowArrayOf(std::size_t columns, std::size_t rows) {
  return reinterpret_cast<T**>(TNAllocRowArray(columns, rows, sizeof(T)));
}
