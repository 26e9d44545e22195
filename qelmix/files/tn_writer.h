// The sink operator of a processing tree: creates an image file from the
// description of its input image and writes the input's rows into it, all
// at once (Evaluate) or strip by strip at the caller's pace (WriteRows).
// The file is complete once the writer is reset or destroyed.
//
// API: Connect(&outputs, -, inputs, -) with the image at item 0 and the
// descriptor link at item 1 of `inputs`; Evaluate(); WriteRows({first, end}).
#pragma once

#include <cstdint>

#include "files/tn_imagefile.h"

class TNWriter : public TNFileOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_WRITER;

  TNWriter(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNWriter() override;

  std::uint16_t ClassId() const override { return kClassId; }

  // Deletes the file object, closing and finishing the file; a failure to
  // finish is thrown.
  void Reset() override;
  // 23 without image or descriptor link, 24 for another class, 29 for
  // descriptor words that must be 0, 35 for channels of different sizes,
  // 65 (detail 209) when the file cannot be created, the file's status when
  // it refuses the description. No outputs.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  // Writes the whole input, one band of the input per strip (151 for bands
  // smaller than a row).
  void Evaluate() override;
  // Writes rows range[0] .. range[1] - 1 (first < end <= height).
  void WriteRows(const std::uint32_t* range);
  // 22: the writer produces no rows.
  void Process(const TNRegion& region, std::int32_t channel) override;

  std::uint32_t Height() const noexcept { return height_; }
  std::uint32_t Width() const noexcept { return width_; }

 private:
  // The strip region: the image width and one band of rows, rounded to the
  // file's row granularity.
  TNRegion StripRegion() const;
  void WriteStrip(const TNRegion& region);

  std::uint32_t height_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t samplesPerBand_ = 0;
  std::int32_t sampleType_ = 0;
};
