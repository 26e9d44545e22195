// Three-dimensional colour look-up table (form 1, "XFCL"): three inputs
// interpolated trilinearly in a grid of 2^k + 1 points per axis, one table
// per output. Profiles' lut tags and the optimiser's 17-point replacement
// of a sequence span build them.
#pragma once

#include <cstdint>

#include "colour/tn_transform.h"

// One output's table: dims[0] x dims[1] x dims[2] values of `sampleType` 3 or
// 5, the first axis slowest: point (a, b, c) is at (a x dims[1] + b) x dims[2]
// + c. Records and data handed to a transform are TNMainPool blocks
// (TNNewTable makes them).
struct TNTableRecord {
  void* data = nullptr;
  std::uint32_t dimCount = 3;
  std::uint32_t dims[8] = {};
  std::uint32_t sampleType = 5;
};

// Bytes of a table record in the stream.
constexpr std::size_t kTNTableRecordSize = 44;
// Largest grid a table may be built on or read with (k = 8).
constexpr std::int32_t kTNMaxLutGrid = 257;

// A TNMainPool record with a zero-filled array of d0 x d1 x d2 values. A type
// other than 3 or 5 is 22; a dimension of 0 or above kTNMaxLutGrid is 188.
TNTableRecord* TNNewTable(std::uint32_t d0, std::uint32_t d1, std::uint32_t d2, std::uint32_t sampleType);
// Frees a record with its data; null does nothing.
void TNFreeTable(TNTableRecord* table) noexcept;

class TNLutTransform : public TNTransform {
 public:
  enum class Routine : std::uint8_t {
    None,
    Fast8,          // 8-bit RGB to 8-bit RGB with the colour memo
    General8To8,
    General8To16,
    Fast16,         // 16-bit, 17 points, three outputs, from the packed cube
    General16To16,
    General16To8,
  };

  // Three inputs, else 22.
  explicit TNLutTransform(const TNTransformDesc* desc);
  ~TNLutTransform() override;
  TNLutTransform(const TNLutTransform&) = delete;
  TNLutTransform& operator=(const TNLutTransform&) = delete;

  void RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                   std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) override;
  void Invert() override;
  std::int32_t FormCode() const override { return TN_FORM_LUT; }
  bool IsIdentity() const override { return false; }
  std::int32_t Write(std::FILE* file) const override;
  std::int32_t Read(std::FILE* file) override;

  // Takes the record and its data. A taken slot or a value type other than
  // 3 and 5 is 22, an index not below the outputs or a dimCount other than
  // the inputs 34, a record or data held by another slot 61; the caller
  // keeps a refused record.
  void SetTable(TNTableRecord* table, std::uint32_t index);
  // Compiles the tables for a grid of g points (g = 2^k + 1, 2 <= g <= 257,
  // k <= inBits, else 22) and selects the run routine (a sample type pair
  // without one is 22); every slot must be set (60) unless the tables are
  // packed. Nothing when built already.
  void Build(std::int32_t g);

  bool IsBuilt() const noexcept { return built_ != 0; }
  bool IsPacked() const noexcept { return packed_ != 0; }
  bool IsHalved() const noexcept { return halved_ != 0; }
  Routine SelectedRoutine() const noexcept { return routine_; }
  std::int32_t Grid() const noexcept { return grid_; }
  const TNTableRecord* Table(std::uint32_t index) const {
    return index < desc_.outChannels ? tables_[index] : nullptr;
  }
  // Interpolation weight of a position inside a cell, and cell and position
  // of an input value (the value limited to 2^inBits - 1).
  std::int32_t Weight(std::uint32_t position) const { return weights_[position]; }
  std::uint32_t CellOf(std::uint32_t value) const;
  std::uint32_t PositionOf(std::uint32_t value) const;
  // Output o at grid point (a, b, c) of the compiled table or packed cube.
  std::uint16_t GridValue(std::uint32_t o, std::uint32_t a, std::uint32_t b, std::uint32_t c) const;

  // The halved cube's kernel runs as SIMD code while the processor class
  // allows it; this runs its plain form (bit-identical) for comparison.
  void RunHalvedPlain(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                      std::int32_t rowLength) const;

 protected:
  void Dispose() override;

 private:
  struct Memo;
  Routine RoutineFor(std::int32_t g) const noexcept;
  void CompileTables(std::int32_t g);
  void PackCube();
  void FreeAll() noexcept;
  void RunFast8(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                std::int32_t rowLength);
  void RunFast16(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                 std::int32_t rowLength, bool simd) const;
  template <class In, class Out>
  void RunGeneral(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                  std::int32_t rowLength) const;
  // 8-bit input, three outputs: the general interpolation in vector lanes,
  // all outputs of a corner at once (bit-identical); false when it cannot run.
  template <class Out>
  bool RunInterleaved8(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                       std::int32_t rowLength) const;
  void BuildInterleaved();
  // The interleaved form is built and the processor may run its kernel.
  bool VectorKernelReady() const;

  TNTableRecord** tables_ = nullptr;   // outChannels slots, TNMainPool
  void* cubeBlock_ = nullptr;          // raw block of the packed cube
  std::uint16_t* packedCube_ = nullptr;  // 8-byte aligned, 4 values per point
  std::int32_t* weights_ = nullptr;    // 2^(inBits - k)
  std::uint16_t* cellOf_ = nullptr;    // 2^inBits (general routines)
  std::uint16_t* posOf_ = nullptr;
  Memo* memo_ = nullptr;               // 65536 entries (8-bit fast routine)
  std::int32_t memoRest_ = 0;          // rows the 8-bit fast routine runs without the memo
  std::int32_t memoWarm_ = 0;          // rows run with it since
  // 8-bit input, three outputs: the tables in pairs along input 2 (eight
  // values a point), and per input value its cell offsets and weights.
  void* interleavedBlock_ = nullptr;
  std::int16_t* interleaved_ = nullptr;
  std::int32_t* axis8_ = nullptr;
  std::int32_t grid_ = 0, grid2_ = 0, grid3_ = 0, k_ = 0;
  std::int32_t shift8_ = 0, mask8_ = 0;
  std::uint8_t built_ = 0;
  std::uint8_t packed_ = 0;
  std::uint8_t halved_ = 0;
  Routine routine_ = Routine::None;
};
