// Helpers of the transform tests: planar rows in the layout transforms run
// on, streams in temporary files, and descriptors in one line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "colour/tn_transform.h"

// channels x rows x length samples of T, with the per-channel row tables.
template <class T>
class Planes {
 public:
  Planes(int channels, int rows, int length)
      : length_(length), data_(channels, std::vector<std::vector<T>>(rows, std::vector<T>(length))),
        rowTables_(channels), entries_(channels) {
    for (int c = 0; c < channels; ++c) {
      for (int r = 0; r < rows; ++r) rowTables_[c].push_back(data_[c][r].data());
      entries_[c] = rowTables_[c].data();
    }
  }
  T& At(int c, int r, int x) { return data_[c][r][x]; }
  const T& At(int c, int r, int x) const { return data_[c][r][x]; }
  const std::vector<T>& Row(int c, int r) const { return data_[c][r]; }
  const TNChannelRows* Rows() const { return entries_.data(); }
  int Length() const { return length_; }
  bool operator==(const Planes& o) const { return data_ == o.data_; }

 private:
  int length_;
  std::vector<std::vector<std::vector<T>>> data_;
  std::vector<std::vector<void*>> rowTables_;
  std::vector<TNChannelRows> entries_;
};

inline TNTransformDesc Desc(int inCh, int outCh, int inType, int outType, int inBits, int outBits,
                            int inSpace = TN_SPACE_ANY, int outSpace = TN_SPACE_ANY) {
  TNTransformDesc d;
  d.inChannels = static_cast<std::uint8_t>(inCh);
  d.outChannels = static_cast<std::uint8_t>(outCh);
  d.inType = inType;
  d.outType = outType;
  d.inSpace = inSpace;
  d.outSpace = outSpace;
  d.inBits = static_cast<std::uint8_t>(inBits);
  d.outBits = static_cast<std::uint8_t>(outBits);
  return d;
}

// A temporary file that closes itself; Bytes() answers what it holds.
class TempStream {
 public:
  TempStream() : f_(std::tmpfile()) {}
  explicit TempStream(const std::vector<std::uint8_t>& bytes) : f_(std::tmpfile()) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f_);
    std::rewind(f_);
  }
  ~TempStream() { std::fclose(f_); }
  TempStream(const TempStream&) = delete;
  TempStream& operator=(const TempStream&) = delete;
  std::FILE* Get() const { return f_; }
  std::vector<std::uint8_t> Bytes() const {
    std::fflush(f_);
    const long at = std::ftell(f_);
    std::fseek(f_, 0, SEEK_END);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(f_)));
    std::rewind(f_);
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f_) != bytes.size()) bytes.clear();
    std::fseek(f_, at, SEEK_SET);
    return bytes;
  }

 private:
  std::FILE* f_;
};

// The transform's stream as bytes.
inline std::vector<std::uint8_t> StreamOf(const TNTransform& t) {
  TempStream s;
  t.Write(s.Get());
  return s.Bytes();
}

// Reads a stream from bytes; the caller releases the result.
inline TNTransform* ReadStream(const std::vector<std::uint8_t>& bytes, long* endPosition = nullptr) {
  TempStream s(bytes);
  TNTransform* t = TNReadTransform(s.Get());
  if (endPosition) *endPosition = std::ftell(s.Get());
  return t;
}

inline void PutLE32At(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.at(at + k) = static_cast<std::uint8_t>(v >> (8 * k));
}
