// The source operator of a processing tree: opens an image file, describes
// it as an image whose bands it produces on demand, and fills the rows the
// planes pull from it, every channel of a region in one pass of the file.
//
// API: Connect(&outputs, -, inputs, cache) with the descriptor link (file
// name, format, options) at item 0 of `inputs`; output 0 is the image,
// output 1 the file's description link.
#pragma once

#include <cstdint>

#include "files/tn_imagefile.h"

class TNReader : public TNFileOperator {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_READER;

  TNReader(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNReader() override;

  std::uint16_t ClassId() const override { return kClassId; }

  // Frees the row table, deletes the file object (closing the file).
  void Reset() override;
  // Takes the inputs array over whatever the outcome. 23 without a
  // descriptor link, the file's status when it cannot be opened, read or
  // described, 223 for a colour space the file cannot deliver.
  std::int32_t Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                       TNTileCache* cache) override;
  // Fills every channel of the region, whichever channel asked.
  void Process(const TNRegion& region, std::int32_t channel) override;

 private:
  // A row table whose rows all point at one spare row.
  TNRow* SkipRows(std::uint32_t rows, std::uint32_t rowBytes);

  TNRow** rowTable_ = nullptr;
  TNRow* skipRows_ = nullptr;  // for channels whose rows are ready already
  std::size_t skipCapacity_ = 0;
};
