// Test kit for image data objects and the operators built on them: image
// descriptions, a fake producer that makes rows from a function on demand
// (row mode 0 or 1, a readiness switch, call counters), images filled from a
// function, and channel read-back. Header only; include from any test area.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "qelmix.h"
#include "foundation/tn_element.h"
#include "foundation/tn_image.h"
#include "foundation/tn_operator.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_stripbuffer.h"
#include "foundation/tn_tilecache.h"

namespace tnkit {

// Sample value of (x, y) in a channel; stored truncated to the sample type.
using PixelFn = std::function<std::int64_t(std::uint32_t x, std::uint32_t y, std::uint32_t channel)>;

inline TNImageDesc Desc(std::uint32_t channels, std::uint32_t width, std::uint32_t height,
                        std::int32_t sampleType = TN_SAMPLE_UINT8, std::uint32_t rowsPerTile = 0) {
  TNImageDesc d{};
  d.channels = channels;
  d.width = width;
  d.height = height;
  d.precision = BitsPerSample(sampleType);
  d.sampleType = static_cast<std::uint32_t>(sampleType);
  d.rowsPerTile = rowsPerTile;
  return d;
}

inline void StoreSample(std::uint8_t* p, std::int32_t type, std::int64_t v) {
  switch (BytesPerSample(type)) {
    case 1: *p = static_cast<std::uint8_t>(v); break;
    case 2: { auto s = static_cast<std::uint16_t>(v); std::memcpy(p, &s, 2); break; }
    case 4: { auto s = static_cast<std::uint32_t>(v); std::memcpy(p, &s, 4); break; }
    default: { auto s = static_cast<std::uint64_t>(v); std::memcpy(p, &s, 8); break; }
  }
}

inline std::int64_t LoadSample(const std::uint8_t* p, std::int32_t type) {
  switch (type) {
    case TN_SAMPLE_INT8: return static_cast<std::int8_t>(*p);
    case TN_SAMPLE_UINT8: return *p;
    case TN_SAMPLE_INT16: { std::int16_t s; std::memcpy(&s, p, 2); return s; }
    case TN_SAMPLE_UINT16: { std::uint16_t s; std::memcpy(&s, p, 2); return s; }
    case TN_SAMPLE_INT32: { std::int32_t s; std::memcpy(&s, p, 4); return s; }
    default: { std::uint32_t s; std::memcpy(&s, p, 4); return s; }
  }
}

// Fills rows first..last of a plane from fn through row pointers.
inline void FillRows(TNPlane* plane, TNRow* rows, std::uint32_t first, std::uint32_t last, std::uint32_t channel,
                     const PixelFn& fn) {
  const std::uint32_t bps = plane->BytesPerSampleOf();
  for (std::uint32_t y = first; y <= last; ++y) {
    for (std::uint32_t x = 0; x < plane->Width(); ++x)
      StoreSample(rows[y - first] + std::size_t{x} * bps, plane->SampleType(), fn(x, y, channel));
  }
}

// Produces every channel of an image on demand from a function, writing
// through a write window as operators do. It retains the image and leaves
// its planes without a source when it goes.
class FakeProducer : public TNElement {
 public:
  FakeProducer(TNImage* image, PixelFn fn, std::int32_t mode = TN_ROW_MODE_REGIONS)
      : image_(image), fn_(std::move(fn)) {
    rowMode = mode;
    image_->SetSource(this);
  }
  ~FakeProducer() override {
    for (std::uint32_t c = 0; c < image_->ChannelCount(); ++c) {
      TNPlane* plane = image_->GetChannel(c);
      if (plane->Source() == this) plane->SetSource(nullptr, -1);
    }
  }

  void Evaluate() override { image_->LoadAll(); }
  bool IsTreeNode() const override { return false; }
  void Process(const TNRegion& region, std::int32_t channel) override {
    ++processCalls;
    const auto first = static_cast<std::uint32_t>(region.origin.y);
    Make(first, first + static_cast<std::uint32_t>(region.intHeight) - 1, channel);
  }
  void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) override {
    ++processRowsCalls;
    Make(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), channel);
  }
  // Rows can be made while the switch is on, below readyRows.
  bool CanProcess(std::int32_t, std::int32_t end, std::int32_t) override {
    ++canProcessCalls;
    return ready && static_cast<std::uint32_t>(end) <= readyRows;
  }

  int Calls() const { return processCalls + processRowsCalls; }

  bool ready = true;
  std::uint32_t readyRows = std::numeric_limits<std::uint32_t>::max();
  int processCalls = 0;
  int processRowsCalls = 0;
  int canProcessCalls = 0;
  // (channel, first row, last row) of every request.
  std::vector<std::vector<std::uint32_t>> requests;

 private:
  void Make(std::uint32_t first, std::uint32_t last, std::int32_t channel) {
    requests.push_back({static_cast<std::uint32_t>(channel), first, last});
    TNPlane* plane = image_->GetChannel(static_cast<std::uint32_t>(channel));
    TNRowWindow window(TN_WINDOW_WRITE, plane, 0);
    TNRow* rows = window.LockRows(first, last, nullptr);
    FillRows(plane, rows, first, last, static_cast<std::uint32_t>(channel), fn_);
    window.Release();
  }

  TNRef<TNImage> image_;
  PixelFn fn_;
};

// An operator with one input image and one output of the same description,
// read and written through strip buffers (ring 0); it can produce rows as
// soon as its input rows can be had. Subclasses write Process or
// ProcessRows with In() and Out().
class StripOperator : public TNOperator {
 public:
  explicit StripOperator(std::int32_t mode = TN_ROW_MODE_REGIONS) : TNOperator(0, nullptr) { rowMode = mode; }
  std::int32_t Connect(TNObjectArray** outs, std::int32_t*, TNObjectArray* ins, TNTileCache* cache) override {
    try {
      TNThrowIfError(BindInputs(ins, 1, 0, 0x1));
      AllocateOutputs(1);
      outputImages[0] = CreateImage(inputImages[0]->CopyAttributes(), cache);
      TNThrowIfError(BindOutputs(0x1));
      OpenInputWindow(0, 0);
      OpenOutputWindow(0, 0, 0);
      rowsTotal = inputImages[0]->GetChannel(0)->Height();
      *outs = outputs;
      connected = 1;
      return 0;
    } catch (const TNException& e) {
      return e.Code();
    }
  }
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t) override {
    return In()->RowsReady(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end));
  }

 protected:
  TNStripBuffer* In() const { return inputWindows[0]; }
  TNStripBuffer* Out() const { return outputWindows[0]; }
  std::uint32_t Width() const { return inputImages[0]->GetChannel(0)->Width(); }
  std::uint32_t Channels() const { return inputImages[0]->ChannelCount(); }
};

// Connects an operator to one input image; answers its first output (owned
// by the operator) or null when Connect failed.
inline TNImage* ConnectOne(TNOperator* op, TNImage* input, TNTileCache* cache) {
  auto* inputs = new TNObjectArray;
  inputs->SetAt(input, 0);
  TNObjectArray* outputs = nullptr;
  if (op->Connect(&outputs, nullptr, inputs, cache) != 0) return nullptr;
  return outputs->GetAtAs<TNImage>(0);
}

// An image of the description whose samples come from fn, copied in through
// a write strip buffer strip by strip (it has no producer).
inline TNImage* ImageFromFunction(const TNImageDesc& desc, TNTileCache* cache, const PixelFn& fn) {
  TNImage* image = CreateImageFromDesc(desc, cache);
  TNStripBuffer strip(TN_WINDOW_WRITE, image, 0);
  const std::uint32_t step = image->GetChannel(0)->RowsPerBand();
  for (std::uint32_t first = 0; first < desc.height; first += step) {
    const std::uint32_t last = std::min(first + step, desc.height) - 1;
    TNRow* const* rows = strip.LockRows(first, last, nullptr);
    for (std::uint32_t c = 0; c < image->ChannelCount(); ++c) FillRows(image->GetChannel(c), rows[c], first, last, c, fn);
    strip.Release();
  }
  return image;
}

// Every sample of a channel, row by row, read through a read window (which
// pulls missing bands from the producer).
inline std::vector<std::int64_t> ReadChannel(TNImage* image, std::uint32_t channel) {
  TNPlane* plane = image->GetChannel(channel);
  std::vector<std::int64_t> out;
  out.reserve(std::size_t{plane->Width()} * plane->Height());
  TNRowWindow window(TN_WINDOW_READ, plane, 0);
  const std::uint32_t step = plane->RowsPerBand();
  for (std::uint32_t first = 0; first < plane->Height(); first += step) {
    const std::uint32_t last = std::min(first + step, plane->Height()) - 1;
    TNRow* rows = window.LockRows(first, last, nullptr);
    for (std::uint32_t y = first; y <= last; ++y) {
      for (std::uint32_t x = 0; x < plane->Width(); ++x)
        out.push_back(LoadSample(rows[y - first] + std::size_t{x} * plane->BytesPerSampleOf(), plane->SampleType()));
    }
    window.Release();
  }
  return out;
}

// The same samples computed from the function.
inline std::vector<std::int64_t> Expected(std::uint32_t width, std::uint32_t height, std::uint32_t channel,
                                          std::int32_t sampleType, const PixelFn& fn) {
  std::vector<std::int64_t> out;
  std::uint8_t buf[8];
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      StoreSample(buf, sampleType, fn(x, y, channel));
      out.push_back(LoadSample(buf, sampleType));
    }
  }
  return out;
}

// A block map as the tone region writes it: channel 0 16-bit signed values,
// channel 1 8-bit signed grades, both filled from functions in one strip.
inline TNImage* BlockMapImage(std::uint32_t width, std::uint32_t height, std::uint32_t colourSpace,
                              std::uint32_t rowsPerTile, TNTileCache* cache, const PixelFn& values,
                              const PixelFn& grades) {
  TNImageDesc d = Desc(2, width, height, TN_SAMPLE_INT16, rowsPerTile);
  d.colourSpace = colourSpace;
  TNImage* shape = CreateImageFromDesc(d, cache);
  TNAttributeList* list = shape->CopyAttributes();
  TNRefObject::Release(shape);
  std::uint8_t bytes[kTNChannelDescLength];
  list->Get(TN_TAG_CHANNEL_DESC + 1, kTNChannelDescLength, bytes);
  TNChannelDesc g = TNChannelDesc::Decode(bytes);
  g.bits = g.precision = 8;
  g.sampleType = TN_SAMPLE_INT8;
  g.Encode(bytes);
  list->Set(TN_TAG_CHANNEL_DESC + 1, kTNChannelDescLength, bytes, true);
  TNImage* image = CreateImage(list, cache);
  TNStripBuffer strip(TN_WINDOW_WRITE, image, 0);
  TNRow* const* rows = strip.LockRows(0, height - 1, nullptr);
  FillRows(image->GetChannel(0), rows[0], 0, height - 1, 0, values);
  FillRows(image->GetChannel(1), rows[1], 0, height - 1, 1, grades);
  strip.Release();
  return image;
}

}  // namespace tnkit
