// Fixed colour-space converters (form 6, "XFCF") between the printer's
// density space (luminance code and two colour differences), XYZ and
// L*a*b*, all 16-bit, with tables computed from the film's density model.
#pragma once

#include <cstdint>

#include "colour/tn_densitymodel.h"
#include "colour/tn_transform.h"

class TNConverterTransform : public TNTransform {
 public:
  enum Kind : std::int32_t {
    kDensityToXYZ = 1,
    kXYZToDensity = 2,
    kXYZToLab = 3,
    kDensityToLab = 4,
    kLabToDensity = 5,
    kLabToXYZ = 6,
  };
  // Entries of the code tables: kind 1 (X, Y, Z) and kind 4 (one table).
  static constexpr std::uint32_t kCodeEntries1 = 23206;
  static constexpr std::uint32_t kCodeEntries4 = 12284;

  // A descriptor other than 3 -> 3 channels of 16-bit samples or a kind
  // outside 1..6 is 22; kinds 1, 2, 4 and 5 need parameters (22 without),
  // undefined ones are 188, as is a saturation outside 0..2 for kinds 1
  // and 4.
  TNConverterTransform(const TNTransformDesc* desc, std::int32_t kind, const TNDensityParams* params,
                       float offsetA, float offsetB);
  // Empty, for the stream reader (which checks the descriptor).
  explicit TNConverterTransform(const TNTransformDesc* desc);
  ~TNConverterTransform() override;
  TNConverterTransform(const TNConverterTransform&) = delete;
  TNConverterTransform& operator=(const TNConverterTransform&) = delete;

  void RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                   std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) override;
  void Invert() override;
  std::int32_t FormCode() const override { return TN_FORM_CONVERTER; }
  bool IsIdentity() const override { return false; }
  std::int32_t Write(std::FILE* file) const override;
  std::int32_t Read(std::FILE* file) override;
  // The three density shifts of the colour balance, truncated toward zero
  // (and held to the 32-bit range).
  void SetParams(double a, double b, double c) override;

  // Kinds 1 and 4 before a split (else 22): a new model when A, B or G
  // change (tables computed again), S taken in every case; undefined
  // parameters are 188 and leave the converter unchanged.
  void SetDensityParams(const TNDensityParams& params);
  // Kinds 1 and 4 before a split (else 22).
  void SetOffsets(float offsetA, float offsetB);
  // Kind 2 with its own tables: a new two-member sequence (reference count
  // 1) of a curve transform holding the three input tables and this
  // converter, now running on the codes without tables (table side 3).
  // Null for any other converter, which stays unchanged.
  TNTransform* SplitTables();

  std::int32_t Kind() const noexcept { return kind_; }
  bool IsSplit() const noexcept { return split_ != 0; }
  std::int32_t TableSide() const noexcept { return tableSide_; }
  const TNDensityModel& Model() const noexcept { return model_; }
  // Kinds 2 and 5: input table c (X, Y, Z) until split.
  const std::int16_t* InputTable(int c) const { return inputTables_[c]; }
  // Kinds 1 and 4: the code table block.
  const std::uint16_t* CodeTables() const noexcept { return codeTables_; }
  std::int32_t OffsetFixedA() const noexcept { return offsetFixedA_; }
  std::int32_t OffsetFixedB() const noexcept { return offsetFixedB_; }

  // Kinds 1, 2 and 4 run SIMD code while the processor class allows it;
  // this runs the plain routine for comparison.
  void RunPlain(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                std::int32_t rowLength) const;

 protected:
  void Dispose() override;

 private:
  void SetOffsetValues(float offsetA, float offsetB) noexcept;
  void ComputeTables();
  void ComputeCodeTables(std::uint16_t* block) const;
  void FreeTables() noexcept;
  void RunRows(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount, std::int32_t rowLength,
               bool simd) const;

  TNDensityModel model_;
  std::int16_t* inputTables_[3] = {nullptr, nullptr, nullptr};  // TNMainPool, 65536 each
  std::uint16_t* codeTables_ = nullptr;                          // TNMainPool
  std::uint32_t codeEntries_ = 0;
  std::int32_t kind_ = 0;
  std::uint8_t split_ = 0;
  std::int32_t tableSide_ = 3;
  float offsetA_ = 0, offsetB_ = 0;
  std::int32_t offsetFixedA_ = 0, offsetFixedB_ = 0;
  std::int32_t shift1_ = 0, shift2_ = 0, shift3_ = 0;
};
