/*
 * Connects a reader operator to an image file and serves the rows that the output image's planes
 * ask for. Connect opens the file named by the descriptor link, then reads and checks the file's
 * description. It copies the channel count, a mapped colour space and the per-channel descriptors
 * into a new attribute list, creates output image 0, stores the description as output 1 and opens
 * one write window per channel. Process then locks every channel's window over the requested
 * region, or uses a throw-away skip table for channels that are ready already, and has the file
 * fill all of them in one ReadRows call. rowTable_ is allocated in Connect and must exist before
 * Process runs; Reset frees it and closes the file.
 */
#include "files/tn_reader.h"

#include <cstring>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"

namespace {

// Colour spaces of the description: what the file holds, mapped to what the
// image delivers.
enum : std::int32_t {
  kRgb = 0,
  kDensity = 2,
  kUnspecified = 10,
  kYcc = 11,
  kFpxYccCalibrated = 17,
  kFpxRgbCalibrated = 19,
};

// Every band the rows first..last touch is ready.
bool RowsAllReady(const TNPlane* plane, std::uint32_t first, std::uint32_t last) {
  // With rpb rows per band, rows 10..25 at 8 rows per band touch bands 1 to 3. Band indices at or
  // past BandCount are not checked. Zero rows per band counts as not ready, so that channel is
  // locked and read.
  const std::uint32_t rpb = plane->RowsPerBand();
  if (rpb == 0) return false;
  for (std::uint32_t k = first / rpb; k <= last / rpb && k < plane->BandCount(); ++k) {
    if (!plane->BandReady(k)) return false;
  }
  return true;
}

}  // namespace

TNReader::TNReader(std::int32_t unused, TNProgressSink* ownerTree) noexcept : TNFileOperator(unused, ownerTree) {
  SetName("READER");
}

TNReader::~TNReader() {
  TNFreeAndNull(rowTable_);
  TNFreeAndNull(skipRows_);
}

// skipCapacity_ is cleared along with the table, so the next SkipRows call allocates afresh. The
// file is closed last.
void TNReader::Reset() {
  TNFreeAndNull(rowTable_);
  TNFreeAndNull(skipRows_);
  skipCapacity_ = 0;
  CloseFile();
}

std::int32_t TNReader::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                               TNTileCache* cache) {
  // This is cleared first, so every early return and every caught failure leaves the caller with
  // no outputs.
  if (outputsOut) *outputsOut = nullptr;
  try {
    // The array is ours from here, also when the connection fails, so the
    // caller never has to guess who frees it.
    if (inputs != nullptr && inputs != inputsArray) ReleaseAll();
    // Reset runs before the new array is stored. It drops the previous row tables and file
    // whatever happens next.
    Reset();
    inputs = inputsArray;
    if (inputs == nullptr) return TN_MISSING;
    auto* link = static_cast<TNLink*>(inputs->GetAtOfClass(0, TN_CLASS_LINK));
    if (link == nullptr) return TN_MISSING;

    std::uint8_t v[4];
    // The colour space that the descriptor asks for, or kUnspecified when the link lacks it. Only
    // its FPX-calibrated, RGB and density values change what follows.
    const std::int32_t wanted = link->GetAttribute(TN_TAG_COLOUR_SPACE, 4, v) == 0 ? TNAttrInt32(v) : kUnspecified;

    std::int32_t status = OpenImageFile(link, TN_FILE_READ, &file_);
    if (status != 0) return status;

    AllocateOutputs(1);
    // The description is adopted, so the reference is released on any throw below. On success it
    // is also stored as output 1.
    TNRef<TNLink> description = TNRef<TNLink>::Adopt(file_->ReadDescription());
    status = file_->CheckDescription(description.Get());
    if (status != 0) TNThrow(static_cast<std::uint32_t>(status));

    // The list belongs to this call until CreateImage takes it; the inner catch destroys it if any
    // attribute step throws.
    auto* list = new TNAttributeList;
    std::uint8_t count = 0;
    std::uint32_t height = 0;
    try {
      GetLinkAttribute(description.Get(), TN_TAG_CHANNEL_COUNT, 1, &count);
      if (count == 0 || count > kTNMaxChannels) TNThrow(TN_CHANNELS);
      SetListAttribute(list, TN_TAG_CHANNEL_COUNT, 1, &count, false);

      GetLinkAttribute(description.Get(), TN_TAG_COLOUR_SPACE, 4, v);
      std::int32_t space = TNAttrInt32(v);
      // For FPX files, a requested calibrated or RGB space must match the stored one. For example,
      // wanting kRgb when the file stores kYcc throws TN_FILE_COLOUR_SPACE.
      if (file_->Format() == TN_FORMAT_FPX &&
          ((wanted == kFpxYccCalibrated && space != kFpxYccCalibrated) ||
           (wanted == kFpxRgbCalibrated && space != kFpxRgbCalibrated) || (wanted == kRgb && space != kRgb)))
        TNThrow(TN_FILE_COLOUR_SPACE);
      // The calibrated FPX spaces are delivered as their plain counterparts. A density request
      // overrides the file's space, whatever that space is.
      if (space == kFpxRgbCalibrated) space = kRgb;
      if (space == kFpxYccCalibrated) space = kYcc;
      if (wanted == kDensity) space = kDensity;
      TNPutAttrInt32(v, space);
      SetListAttribute(list, TN_TAG_COLOUR_SPACE, 4, v, false);

      for (std::uint32_t c = 0; c < count; ++c) {
        std::uint8_t bytes[kTNChannelDescLength];
        GetLinkAttribute(description.Get(), TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes);
        TNChannelDesc desc = TNChannelDesc::Decode(bytes);
        // Each descriptor keeps its other fields but takes the file's granularity and loses
        // samplesPerBand. height ends up as the last channel's height, which becomes rowsTotal.
        desc.reserved = 0;
        desc.granularity = static_cast<std::uint16_t>(file_->Granularity());
        desc.samplesPerBand = 0;
        desc.Encode(bytes);
        SetListAttribute(list, TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes, true);
        height = desc.height;
      }
      TNPutAttrInt32(v, 0);
      SetListAttribute(list, TN_TAG_DESC_MARKER, 4, v, false);
    } catch (...) {
      TNObject::DestroyQuietly(list);
      throw;
    }
    rowsTotal = height;
    outputImages[0] = CreateImage(list, cache);

    status = BindOutputs(1);
    if (status != 0) TNThrow(static_cast<std::uint32_t>(status));
    outputs->SetAt(description.Get(), 1);

    // One write window is opened per output channel before any Process call; Process locks its
    // regions through these windows.
    for (std::uint32_t c = 0; c < count; ++c)
      OpenOutputChannelWindow(c, 0, static_cast<std::uint16_t>(c), 0, static_cast<std::int32_t>(c), 0,
                              TN_WINDOW_WRITE);
    // The table holds one row pointer per channel, and each Process call fills it afresh.
    rowTable_ = static_cast<TNRow**>(TNPoolAlloc(TNMainPool, sizeof(TNRow*) * count, TN_ZERO));
    if (outputsOut) *outputsOut = outputs;
    connected = 1;
    return TN_OK;
  } catch (const TNException& e) {
    // Failures while closing are swallowed, so the status returned is the one that ended the
    // connection.
    try {
      CloseFile();
    } catch (...) {
    }
    return e.Code();
  }
}

void TNReader::Process(const TNRegion& region, std::int32_t channel) {
  const auto rows = static_cast<std::int32_t>(region.height);
  CheckConnected();
  TraceRegion(region, channel);
  const std::uint32_t count = outputChannelCounts[0];
  // A zero or negative height returns only after the connection check and the trace have run.
  if (rows <= 0) return;
  std::uint32_t first, last;
  TNRegionRows(region, &first, &last);

  // Channels whose bands are ready already (one made before this one was
  // evicted) are read into a throw-away row: writing them again would
  // complete their bands twice.
  bool locked[kTNMaxChannels] = {};
  TNImage* image = outputImages[0];
  try {
    for (std::uint32_t c = 0; c < count; ++c) {
      if (RowsAllReady(image->GetChannel(c), first, last)) {
        rowTable_[c] = SkipRows(static_cast<std::uint32_t>(rows), image->GetChannel(c)->PaddedRowBytes());
        continue;
      }
      rowTable_[c] = outputChannelWindows[c]->LockRegion(region, nullptr);
      locked[c] = true;
    }
    // A single call fills every channel's rows, whether locked or skipped, so the file is passed
    // over once for the region.
    file_->ReadRows(region, rowTable_, count);
  } catch (...) {
    // A released write window would mark rows ready that were never read;
    // new windows give the locks back and leave the bands to be made again.
    for (std::uint32_t c = 0; c < count; ++c) {
      if (!locked[c]) continue;
      try {
        OpenOutputChannelWindow(c, 0, static_cast<std::uint16_t>(c), 0, static_cast<std::int32_t>(c), 0,
                                TN_WINDOW_WRITE);
      } catch (...) {
      }
    }
    throw;
  }
  // Locks are released only on success, which completes the rows just written. Skip-table channels
  // have no lock to give back.
  for (std::uint32_t c = 0; c < count; ++c) {
    if (locked[c]) outputChannelWindows[c]->Release();
  }
  ReportRows(static_cast<std::uint32_t>(rows));
}

TNRow* TNReader::SkipRows(std::uint32_t rows, std::uint32_t rowBytes) {
  // One table of `rows` pointers, all at one spare row after the table.
  const std::size_t need = sizeof(TNRow) * rows + rowBytes;
  // The block only grows, and a smaller request reuses it. skipCapacity_ is zeroed before
  // allocating, so a throwing allocation leaves no size recorded for the freed block.
  if (need > skipCapacity_) {
    TNFreeAndNull(skipRows_);
    skipCapacity_ = 0;
    skipRows_ = static_cast<TNRow*>(TNPoolAlloc(TNMainPool, need, TN_ZERO));
    skipCapacity_ = need;
  }
  // For example, with 4 rows of 100 bytes, entries 0..3 all hold the address just past entry 3,
  // which is the start of the 100 spare bytes.
  auto* spare = reinterpret_cast<std::uint8_t*>(skipRows_ + rows);
  for (std::uint32_t k = 0; k < rows; ++k) skipRows_[k] = spare;
  return skipRows_;
}
