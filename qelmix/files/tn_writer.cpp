/*
 * Creates an image file for the input image of a processing tree and writes the input's rows into
 * it. Connect opens the file, checks every channel descriptor against the first, hands a copy of
 * the input's attributes to the file and opens a read window on input 0. Evaluate and WriteRows
 * both go through WriteStrip, which locks a region of that window and passes its row table to the
 * file.
 */
#include "files/tn_writer.h"

#include <cstring>

#include "foundation/tn_datafiles.h"

TNWriter::TNWriter(std::int32_t unused, TNProgressSink* ownerTree) noexcept : TNFileOperator(unused, ownerTree) {}

TNWriter::~TNWriter() = default;

void TNWriter::Reset() { CloseFile(); }

std::int32_t TNWriter::Connect(TNObjectArray** outputsOut, std::int32_t* outValue, TNObjectArray* inputsArray,
                               TNTileCache*) {
  if (outputsOut) *outputsOut = nullptr;
  TNAttributeList* copy = nullptr;
  try {
    std::int32_t status = BindInputs(inputsArray, 1, outValue ? *outValue : 0, 1);
    if (status != 0) return status;
    auto* link = static_cast<TNLink*>(inputs->GetAtOfClass(1, TN_CLASS_LINK));
    if (link == nullptr) return TN_MISSING;

    // Closes the file of any earlier connection before a new one is opened into file_.
    Reset();
    if (OpenImageFile(link, TN_FILE_WRITE, &file_) != 0) {
      char name[TNImageFile::kNameSize] = {};
      link->GetAttribute(TN_TAG_FILE_NAME, sizeof name, name);
      // The attribute may fill the buffer without a terminator, so the last byte is forced to 0
      // before the name goes into the status.
      name[sizeof name - 1] = '\0';
      TNThrowStatus(TN_DATA_FILE, TN_DETAIL_OUTPUT_FILE, name);
    }

    for (std::uint32_t c = 0; c < inputChannelCounts[0]; ++c) {
      std::uint8_t bytes[kTNChannelDescLength];
      status = GetInputChannelDescriptor(bytes, 0, static_cast<std::uint16_t>(c));
      if (status != 0) return status;
      const TNChannelDesc desc = TNChannelDesc::Decode(bytes);
      if (desc.reserved != 0 || desc.transformKind != 0) return TN_PARAM_RANGE;
      if (c == 0) {
        height_ = desc.height;
        width_ = desc.width;
        samplesPerBand_ = desc.samplesPerBand;
        sampleType_ = desc.sampleType;
      } else if (desc.width != width_ || desc.height != height_) {
        return TN_IMAGE_MISMATCH;
      }
    }
    // Whole bands; a band narrower than a row counts none (Evaluate refuses it).
    const std::uint32_t bandRows = width_ == 0 ? 0 : samplesPerBand_ / width_;
    // For width 100 and 1600 samples a band, bands are 16 rows, so a height of 1000 gives 62 here.
    rowsTotal = bandRows == 0 ? 0 : height_ / bandRows;

    copy = inputImages[0]->CopyAttributes();
    status = file_->WriteDescription(link, copy);
    if (status != 0) TNThrow(static_cast<std::uint32_t>(status));
    TNObject::Destroy(copy);
    // Nulled so the catch below does not destroy the copy a second time when OpenInputWindow
    // throws.
    copy = nullptr;

    OpenInputWindow(0, 1, TN_WINDOW_READ);
    connected = 1;
    return TN_OK;
  } catch (const TNException& e) {
    TNObject::DestroyQuietly(copy);
    return e.Code();
  }
}

TNRegion TNWriter::StripRegion() const {
  if (width_ == 0 || samplesPerBand_ < width_) TNThrow(TN_SIZE_TOO_LARGE);
  const std::uint32_t bandRows = samplesPerBand_ / width_;
  const auto g = static_cast<std::uint32_t>(file_ && file_->Granularity() > 0 ? file_->Granularity() : 1);
  // Bands are rounded down to a multiple of the granularity but never below it: with granularity
  // 8, bands of 20 rows give strips of 16 and bands of 5 give 8.
  std::uint32_t strip = bandRows <= g ? g : bandRows - bandRows % g;
  if (strip > height_) strip = height_;
  return TNRegion(0, 0, static_cast<float>(width_), static_cast<float>(strip));
}

void TNWriter::WriteStrip(const TNRegion& strip) {
  TNStripBuffer* window = inputWindows[0];
  TNRow* const* table = window->LockRegion(&strip, nullptr);
  try {
    file_->WriteRows(strip, table, inputChannelCounts[0]);
  } catch (...) {
    // A failure of Release while unwinding is dropped so the write's own exception reaches the
    // caller.
    try {
      window->Release();
    } catch (...) {
    }
    throw;
  }
  window->Release();
}

void TNWriter::Evaluate() {
  CheckConnected();
  TNRegion strip = StripRegion();
  const auto s = static_cast<std::uint32_t>(strip.intHeight);
  const std::uint32_t n = height_ / s;
  const std::uint32_t r = height_ % s;
  // Here rowsTotal counts strips, one report each: height 1000 and strips of 16 give 62 full
  // strips and a last one of 8 rows, 63 in all.
  rowsTotal = n + (r != 0 ? 1 : 0);
  for (std::uint32_t k = 0; k < n; ++k) {
    strip.SetOrigin(0, static_cast<float>(k * s));
    WriteStrip(strip);
    ReportRows(1);
  }
  if (r != 0) {
    strip.SetHeight(static_cast<float>(r));
    strip.SetOrigin(0, static_cast<float>(n * s));
    WriteStrip(strip);
    ReportRows(1);
  }
}

void TNWriter::WriteRows(const std::uint32_t* range) {
  if (range == nullptr) TNThrow(TN_NULL_ARGUMENT);
  CheckConnected();
  const std::uint32_t first = range[0];
  const std::uint32_t end = range[1];
  if (first >= end || end > height_) TNThrow(TN_PARAM_RANGE);
  // Spans the width of channel 0 of the input; each call reports one unit of progress whatever its
  // row count.
  const TNRegion strip(0, static_cast<float>(first), static_cast<float>(inputImages[0]->GetChannel(0)->Width()),
                       static_cast<float>(end - first));
  WriteStrip(strip);
  ReportRows(1);
}

void TNWriter::Process(const TNRegion&, std::int32_t) { TNThrow(TN_NOT_SUPPORTED); }
