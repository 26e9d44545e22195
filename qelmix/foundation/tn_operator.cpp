/*
 * Does the operator base's bookkeeping: BindInputs takes over an inputs array and picks images by
 * the set bits of a mask, AllocateOutputs and BindOutputs build the output side the same way, and
 * the window openers fill per-image and per-channel slots in pool tables. Those tables and the
 * channel totals exist only after the matching bind, so an opener called earlier throws 32.
 * ReleaseAll undoes all of it, keeps going past library failures and throws the last one at the
 * end.
 */
#include "foundation/tn_operator.h"

#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"

namespace {

// Index of the lowest set bit, or -1.
int LowestBit(std::uint32_t mask) { return mask == 0 ? -1 : __builtin_ctz(mask); }

// Zero-filled, so pointer slots start null and counts 0; a count of 0 still allocates one element,
// so the table pointer is not null.
template <class T>
T* PoolArray(std::uint32_t n) {
  return static_cast<T*>(TNPoolAlloc(TNMainPool, sizeof(T) * (n ? n : 1), TN_ZERO));
}

// Collects the failures of a cleanup; the last one is thrown at the end.
struct Failures {
  // Set on any failure; last keeps only the most recent status, and earlier ones are dropped.
  bool failed = false;
  TNStatus last;
  template <class Fn>
  void Run(Fn&& fn) {
    // Only TNException is caught: any other exception leaves Run at once and skips the rest of the
    // cleanup.
    try {
      fn();
    } catch (const TNException& e) {
      failed = true;
      last = e.Status();
    }
  }
  void Rethrow() const {
    if (failed) throw TNException(last);
  }
};

}  // namespace

TNOperator::TNOperator(std::int32_t, TNProgressSink* ownerTree) noexcept : TNElement(ownerTree) {}

TNOperator::~TNOperator() {
  // With alive at 0 ReleaseAll skips Reset; during destruction the subclass part is already gone,
  // so a virtual call would only reach the empty base Reset.
  alive = 0;
  ReleaseAllQuietly();
}

void TNOperator::Dispose() {
  // Dispose clears alive too, so subclasses whose Reset must run use DisposeAfterReset.
  alive = 0;
  ReleaseAll();
}

void TNOperator::DisposeAfterReset() {
  Failures failures;
  failures.Run([&] { Reset(); });
  // Called non-virtually so a subclass Dispose that calls DisposeAfterReset does not recurse into
  // itself.
  TNOperator::Dispose();
  failures.Rethrow();
}

std::int32_t TNOperator::BindImageAndObject(TNObjectArray* inputsArray, std::uint16_t classId, TNObject** object) {
  *object = nullptr;
  const std::int32_t status = BindInputs(inputsArray, 1, 0, 0x1);
  if (status != 0) return status;
  return GetInputObject(object, 1, classId);
}

std::int32_t TNOperator::InputColourSpace(std::uint16_t input, std::int32_t* space) const {
  std::uint8_t bytes[4];
  const std::int32_t status = CheckedImage(inputImages, inputCount, input)->GetAttribute(TN_TAG_COLOUR_SPACE, 4, bytes);
  if (status == 0) *space = static_cast<std::int32_t>(TNGetLE32(bytes));
  return status;
}

void TNOperator::ReleaseAllQuietly() noexcept {
  try {
    ReleaseAll();
  } catch (...) {
  }
}

void TNOperator::CheckConnected() const {
  if (!connected) TNThrow(TN_NOT_READY);
}

void TNOperator::Evaluate() {
  // 23 when no first output exists, for instance before a connect or after ReleaseAll.
  if (outputCount == 0 || outputImages == nullptr || outputImages[0] == nullptr) TNThrow(TN_MISSING);
  outputImages[0]->LoadAll();
}

std::uint32_t TNOperator::ChannelSum(const std::uint8_t* counts, std::uint16_t n) const noexcept {
  std::uint32_t sum = 0;
  for (std::uint16_t i = 0; i < n; ++i) sum += counts[i];
  return sum;
}

std::int32_t TNOperator::BindInputs(TNObjectArray* inputsArray, std::uint16_t count, std::int32_t,
                                    std::uint32_t mask) {
  // Only a different array ends the old binding through ReleaseAll first.
  if (inputs != nullptr && inputs != inputsArray) ReleaseAll();
  // From here the operator owns the array: ReleaseAll destroys it with TNObject::Destroy.
  inputs = inputsArray;
  if (inputs == nullptr) return TN_MISSING;
  // The tables are made before the loop, so an early status return leaves them partly filled;
  // ReleaseAll skips their null entries.
  inputImages = PoolArray<TNImage*>(count);
  inputChannelCounts = PoolArray<std::uint8_t>(count);
  inputCount = count;
  for (std::uint16_t i = 0; i < count; ++i) {
    // With mask 0b0110 and count 2, input 0 is item 1 and input 1 is item 2.
    const int j = LowestBit(mask);
    if (j < 0) return TN_INDEX_RANGE;
    TNImage* image = inputs->GetAtAs<TNImage>(static_cast<std::uint32_t>(j));
    if (image == nullptr) return TN_MISSING;
    // The table keeps its own reference, released by ReleaseAll, apart from the array's.
    image->Retain();
    inputImages[i] = image;
    std::int32_t status = image->GetAttribute(TN_TAG_CHANNEL_COUNT, 1, &inputChannelCounts[i]);
    if (status != 0) return status;
    mask &= ~(1u << j);
  }
  // Counts {3, 1} give 4 channel-window slots; ReleaseAll walks them as 0 to 2 for input 0 and 3
  // for input 1.
  inputChannelTotal_ = ChannelSum(inputChannelCounts, inputCount);
  inputChannelWindows = PoolArray<TNRowWindow*>(inputChannelTotal_);
  inputWindows = PoolArray<TNStripBuffer*>(inputCount);
  return TN_OK;
}

void TNOperator::AllocateOutputs(std::uint16_t count) {
  TNFreeAndNull(outputImages);
  TNFreeAndNull(outputChannelCounts);
  outputImages = PoolArray<TNImage*>(count);
  outputChannelCounts = PoolArray<std::uint8_t>(count);
  outputCount = count;
}

std::int32_t TNOperator::BindOutputs(std::uint32_t mask) {
  // Destroying the old array releases its references; the outputImages table keeps its own.
  if (outputs != nullptr) TNObject::Destroy(outputs);
  outputs = new TNObjectArray;
  for (std::uint16_t i = 0; i < outputCount; ++i) {
    const int j = LowestBit(mask);
    if (j < 0) return TN_INDEX_RANGE;
    // SetAt retains, so each output image is held by the table and by the array; a null output
    // only grows the array and keeps a channel count of 0.
    outputs->SetAt(outputImages[i], static_cast<std::uint32_t>(j));
    if (outputImages[i] != nullptr) {
      std::int32_t status = outputImages[i]->GetAttribute(TN_TAG_CHANNEL_COUNT, 1, &outputChannelCounts[i]);
      if (status != 0) return status;
    }
    mask &= ~(1u << j);
  }
  outputChannelTotal_ = ChannelSum(outputChannelCounts, outputCount);
  outputChannelWindows = PoolArray<TNRowWindow*>(outputChannelTotal_);
  outputWindows = PoolArray<TNStripBuffer*>(outputCount);
  return TN_OK;
}

TNImage* TNOperator::CheckedImage(TNImage* const* images, std::uint16_t count, std::uint16_t index) const {
  // Before BindInputs or after ReleaseAll the tables are null, so this throws 32.
  if (images == nullptr || index >= count) TNThrow(TN_INDEX_RANGE);
  TNImage* image = images[index];
  if (image == nullptr) TNThrow(TN_MISSING);
  if (image->ClassId() != TN_CLASS_IMAGE) TNThrow(TN_WRONG_CLASS);
  return image;
}

void TNOperator::OpenInputChannelWindow(std::uint32_t slot, std::uint16_t input, std::uint16_t channel,
                                        std::uint16_t ring, std::uint8_t mode) {
  TNImage* image = CheckedImage(inputImages, inputCount, input);
  // Slots run up to the channel total from BindInputs; which slot belongs to which channel is up
  // to the caller.
  if (slot >= inputChannelTotal_) TNThrow(TN_INDEX_RANGE);
  TNRowWindow* window = image->GetChannel(channel)->NewRowWindow(mode, ring);
  // The new window is made first, so a failing NewRowWindow leaves the slot as it was.
  TNObject::DestroyQuietly(inputChannelWindows[slot]);
  inputChannelWindows[slot] = window;
}

void TNOperator::OpenOutputChannelWindow(std::uint32_t slot, std::uint16_t output, std::uint16_t channel,
                                         std::int32_t, std::int32_t producerChannel, std::uint16_t ring,
                                         std::uint8_t mode) {
  TNImage* image = CheckedImage(outputImages, outputCount, output);
  if (slot >= outputChannelTotal_) TNThrow(TN_INDEX_RANGE);
  TNPlane* plane = image->GetChannel(channel);
  TNRowWindow* window = plane->NewRowWindow(mode, ring);
  TNObject::DestroyQuietly(outputChannelWindows[slot]);
  outputChannelWindows[slot] = window;
  // Registered last, so a failure to make the window leaves the plane's source unchanged.
  plane->SetSource(this, producerChannel);
}

void TNOperator::OpenInputWindow(std::uint16_t input, std::uint16_t ring, std::uint8_t mode) {
  TNImage* image = CheckedImage(inputImages, inputCount, input);
  TNStripBuffer* window = image->NewStripBuffer(mode, ring);
  TNObject::DestroyQuietly(inputWindows[input]);
  inputWindows[input] = window;
}

void TNOperator::OpenOutputWindow(std::uint16_t output, std::int32_t, std::uint16_t ring, std::uint8_t mode) {
  TNImage* image = CheckedImage(outputImages, outputCount, output);
  TNStripBuffer* window = image->NewStripBuffer(mode, ring);
  TNObject::DestroyQuietly(outputWindows[output]);
  outputWindows[output] = window;
  image->SetSource(this);
}

std::int32_t TNOperator::GetInputObject(TNObject** object, std::uint32_t index, std::uint16_t classId) {
  *object = nullptr;
  if (inputs == nullptr) return TN_MISSING;
  // An empty slot or an index past the capacity gives null and so 23.
  TNRefObject* item = inputs->GetAtOfClass(index, classId);
  if (item == nullptr) return TN_MISSING;
  *object = item;
  return TN_OK;
}

std::int32_t TNOperator::GetInputChannelDescriptor(std::uint8_t* buffer, std::uint16_t input, std::uint16_t channel) {
  if (inputImages == nullptr || input >= inputCount || inputImages[input] == nullptr) return TN_INDEX_RANGE;
  // Descriptors sit at consecutive tags, one per channel: channel 2 reads TN_TAG_CHANNEL_DESC + 2.
  return inputImages[input]->GetAttribute(TN_TAG_CHANNEL_DESC + channel, kTNChannelDescLength, buffer);
}

void TNOperator::ReadInputChannelDescriptor(std::uint8_t* buffer, std::uint16_t channel, std::uint16_t input) {
  // Takes channel before input, the reverse of GetInputChannelDescriptor, and passes them on in
  // that function's order.
  TNThrowIfError(GetInputChannelDescriptor(buffer, input, channel));
}

std::uint32_t TNOperator::InputChannelWidth(std::uint32_t slot) const {
  if (slot >= inputChannelTotal_ || inputChannelWindows[slot] == nullptr) TNThrow(TN_INDEX_RANGE);
  return inputChannelWindows[slot]->Plane()->Width();
}

void TNOperator::GetLinkAttribute(TNLink* link, std::uint32_t tag, std::uint32_t length, void* buffer) {
  if (link == nullptr) TNThrow(TN_MISSING);
  TNThrowIfError(link->GetAttribute(tag, length, buffer));
}

void TNOperator::GetListAttribute(TNAttributeList* list, std::uint32_t tag, std::uint32_t length, void* buffer) {
  if (list == nullptr) TNThrow(TN_MISSING);
  TNThrowIfError(list->Get(tag, length, buffer));
}

void TNOperator::SetLinkAttribute(TNLink* link, std::uint32_t tag, std::uint32_t length, const void* data,
                                  bool replaceable) {
  if (link == nullptr) TNThrow(TN_MISSING);
  TNThrowIfError(link->SetAttribute(tag, length, data, replaceable));
}

void TNOperator::SetListAttribute(TNAttributeList* list, std::uint32_t tag, std::uint32_t length, const void* data,
                                  bool replaceable) {
  if (list == nullptr) TNThrow(TN_MISSING);
  TNThrowIfError(list->Set(tag, length, data, replaceable));
}

std::int32_t TNOperator::PassInputThrough(std::uint16_t input, std::uint32_t outputBit, TNObjectArray** outputsOut) {
  TNImage* image = CheckedImage(inputImages, inputCount, input);
  AllocateOutputs(1);
  // One reference for the outputs table; BindOutputs adds another for the outputs array.
  image->Retain();
  outputImages[0] = image;
  std::int32_t status = BindOutputs(outputBit);
  if (status != 0) return status;
  if (outputsOut) *outputsOut = outputs;
  connected = 1;
  passThrough = 1;
  return TN_OK;
}

void TNOperator::TraceRegion(const TNRegion&, std::int32_t) const noexcept {}
void TNOperator::TraceRows(std::int32_t, std::int32_t, std::int32_t) const noexcept {}

bool TNOperator::SameChannelGeometry(std::uint16_t inputChannel, std::uint16_t outputChannel) const {
  TNPlane* in = CheckedImage(inputImages, inputCount, 0)->GetChannel(inputChannel);
  TNPlane* out = CheckedImage(outputImages, outputCount, 0)->GetChannel(outputChannel);
  return in->Width() == out->Width() && in->Height() == out->Height() && in->RowsPerBand() == out->RowsPerBand();
}

void TNOperator::ReleaseAll() {
  Failures failures;
  // Skipped when alive is 0, as from Dispose and the destructor.
  if (alive) failures.Run([&] { Reset(); });
  const auto destroyWindows = [&](TNStripBuffer** windows, TNRowWindow** channelWindows, const std::uint8_t* counts,
                                  std::uint16_t n) {
    // The slot counter advances with the channel counts even when the window table is null, so
    // later images keep their slot numbers.
    std::uint32_t slot = 0;
    for (std::uint16_t i = 0; i < n; ++i) {
      if (windows) {
        failures.Run([&] { TNObject::Destroy(windows[i]); });
        windows[i] = nullptr;
      }
      for (std::uint32_t c = 0; counts && c < counts[i]; ++c, ++slot) {
        if (!channelWindows) continue;
        failures.Run([&] { TNObject::Destroy(channelWindows[slot]); });
        channelWindows[slot] = nullptr;
      }
    }
  };
  destroyWindows(inputWindows, inputChannelWindows, inputChannelCounts, inputCount);
  destroyWindows(outputWindows, outputChannelWindows, outputChannelCounts, outputCount);
  // Destroying the inputs array releases its references; the inputImages table's own references
  // are released below.
  failures.Run([&] { TNObject::Destroy(inputs); });
  inputs = nullptr;
  failures.Run([&] { TNObject::Destroy(outputs); });
  outputs = nullptr;
  for (std::uint16_t i = 0; inputImages && i < inputCount; ++i) {
    failures.Run([&] { TNRefObject::Release(inputImages[i]); });
    inputImages[i] = nullptr;
  }
  for (std::uint16_t i = 0; outputImages && i < outputCount; ++i) {
    TNImage* image = outputImages[i];
    outputImages[i] = nullptr;
    if (image == nullptr) continue;
    // Images that outlive the operator must not ask it for rows any more.
    for (std::uint32_t c = 0; c < image->ChannelCount(); ++c) {
      TNPlane* plane = image->Planes()[c];
      // Only registrations of this operator are cleared; a plane fed by another producer keeps its
      // source.
      if (plane->Source() == this) plane->SetSource(nullptr, -1);
    }
    failures.Run([&] { TNRefObject::Release(image); });
  }
  TNFreeAndNull(inputImages);
  TNFreeAndNull(outputImages);
  TNFreeAndNull(inputChannelCounts);
  TNFreeAndNull(outputChannelCounts);
  TNFreeAndNull(inputChannelWindows);
  TNFreeAndNull(outputChannelWindows);
  TNFreeAndNull(inputWindows);
  TNFreeAndNull(outputWindows);
  // Zero counts and null tables make a second ReleaseAll, as from the destructor after Dispose, do
  // nothing.
  inputCount = outputCount = 0;
  inputChannelTotal_ = outputChannelTotal_ = 0;
  connected = 0;
  // Thrown only after every step ran, so the operator ends unbound even when it reports a failure.
  failures.Rethrow();
}
