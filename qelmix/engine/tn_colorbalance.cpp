// The exported colour-balance functions. Each colour is a new one-pixel
// image on node 1; the nodes reading from it are prepared again, so every
// call converts its own colour while the colour maps keep the conversions
// they built (the profiles are read once, at creation).
#include "engine/tn_colorbalance.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qelmix.h"
#include "engine/tn_exportframe.h"
#include "engine/tn_instructions.h"
#include "engine/tn_library.h"
#include "engine/tn_task.h"
#include "engine/tn_tree.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_image.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_samples.h"
#include "foundation/tn_stripbuffer.h"

namespace {

constexpr int kBalanceTree = 10;
constexpr std::uint16_t kInputNode = 1;
constexpr std::uint16_t kDensityNode = 3;  // the colour map to printer density
constexpr float kBalanceScale = -2048.0f;

// Handles given out and not yet removed.
std::vector<TNColorBalance*>& LiveHandles() {
  static std::vector<TNColorBalance*> live;
  return live;
}

// The live handle, or 24: a removed handle's memory is never read.
TNColorBalance* LiveHandle(TNColorBalanceHandle handle) {
  auto& live = LiveHandles();
  const auto it = std::find(live.begin(), live.end(), reinterpret_cast<TNColorBalance*>(handle));
  if (it == live.end() || (*it)->magic != kTNColorBalanceMagic) TNThrow(TN_WRONG_CLASS);
  return *it;
}

void Forget(TNColorBalance* handle) noexcept {
  auto& live = LiveHandles();
  live.erase(std::remove(live.begin(), live.end(), handle), live.end());
}

// The tree goes, then the block; the tree's cleanup failure is passed on.
void FreeHandle(TNColorBalance* handle) {
  TNTree* tree = handle->tree;
  handle->tree = nullptr;
  handle->magic = 0;
  try {
    TNObject::Destroy(tree);
  } catch (...) {
    TNPoolFree(handle);
    throw;
  }
  TNPoolFree(handle);
}

TNColorBalance* NewHandle(const char* profileName) {
  auto* handle = static_cast<TNColorBalance*>(TNPoolAlloc(TNMainPool, sizeof(TNColorBalance), TN_ZERO));
  handle->magic = kTNColorBalanceMagic;
  handle->tree = nullptr;
  try {
    TNTreeFilePath(handle->path, sizeof handle->path, kBalanceTree);
    // The one profile serves as source and destination.
    handle->tree = LoadTreeWithProfiles(handle->path, sizeof handle->path, profileName, profileName, "", "");
    handle->tree->SetInputNode(true);
    handle->tree->SetOutputNode(true);
    TNInstructionRecord record;
    record.switches[TN_SW_COLOUR_MATCH] = 1;
    record.switches[TN_SW_SHARPNESS] = 1;
    handle->tree->SetParameter(0, TN_TAG_INSTRUCTION_RECORD, sizeof record, &record);
    LiveHandles().push_back(handle);
  } catch (...) {
    try {
      FreeHandle(handle);
    } catch (...) {
    }
    throw;
  }
  return handle;
}

// The balance input as the caller laid it out (little-endian fields).
struct ColourRecord {
  std::int32_t colourSpace;
  std::uint8_t channels;
  std::int32_t sampleType;
  std::uint8_t precision;
  std::uint16_t sampleBytes;
};

ColourRecord ReadColourRecord(const TNBalanceInput& input) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&input);
  ColourRecord r;
  r.colourSpace = static_cast<std::int32_t>(TNGetLE32(bytes));
  r.channels = bytes[4];
  r.sampleType = static_cast<std::int32_t>(TNGetLE32(bytes + 8));
  r.precision = bytes[12];
  if (r.channels == 0 || r.channels > TN_BALANCE_MAX_CHANNELS) TNThrow(TN_CHANNELS);
  // Bit samples have no byte of their own to sit at in the record.
  if (r.sampleType == TN_SAMPLE_BIT) TNThrow(TN_SAMPLE_TYPE);
  r.sampleBytes = BytesPerSample(r.sampleType);
  return r;
}

// A strip buffer over a node's image, deleted when the copy is done.
class StripCopy {
 public:
  StripCopy(std::uint8_t mode, TNObject* image)
      : strip_(new TNStripBuffer(mode, TNObjectCast<TNImage>(image), 0)) {}
  ~StripCopy() { TNObject::DestroyQuietly(strip_); }
  StripCopy(const StripCopy&) = delete;
  StripCopy& operator=(const StripCopy&) = delete;
  TNStripBuffer* operator->() const noexcept { return strip_; }
  // The cleanup's failure is the call's failure.
  void Close() {
    TNStripBuffer* strip = strip_;
    strip_ = nullptr;
    TNObject::Destroy(strip);
  }

 private:
  TNStripBuffer* strip_;
};

void BalanceColor(TNColorBalance& handle, const TNBalanceInput& input, float* balance) {
  TNSetTaskControlWord();
  const ColourRecord colour = ReadColourRecord(input);
  if (handle.tree == nullptr) TNThrow(TN_NULL_ARGUMENT);
  TNTree& tree = *handle.tree;

  TNImageDesc desc{};
  desc.channels = colour.channels;
  desc.width = 1;
  desc.height = 1;
  desc.colourSpace = static_cast<std::uint32_t>(colour.colourSpace);
  desc.precision = colour.precision;
  desc.sampleType = static_cast<std::uint32_t>(colour.sampleType);
  desc.rowsPerTile = 0;
  tree.CreateNodeImage(kInputNode, desc, 1, TN_TAG_NODE_INPUT);
  // The colour map converts samples of its source chain's form: the record
  // takes the colour's (the conversion is made again only when it changes).
  TNInstructionRecord record;
  tree.GetParameter(0, TN_TAG_INSTRUCTION_RECORD, &record, sizeof record);
  if (record.sourceChainOptions.sampleType != colour.sampleType || record.sourceChainOptions.bits != colour.precision) {
    record.sourceChainOptions = {colour.sampleType, colour.precision};
    tree.SetParameter(0, TN_TAG_INSTRUCTION_RECORD, sizeof record, &record);
    tree.Unprepare(0);
  }
  // Prepared nodes still hold the previous colour's image.
  tree.Unprepare(kInputNode);
  tree.Prepare();

  // The samples are copied so that wide types are read aligned.
  alignas(8) std::uint8_t samples[sizeof input.samples];
  std::memcpy(samples, input.samples, std::size_t{colour.channels} * colour.sampleBytes);
  TNPixelBlock in{};
  in.channelCount = colour.channels;
  for (std::uint32_t c = 0; c < colour.channels; ++c) {
    in.used[c] = 1;
    in.channel[c] = {samples + c * colour.sampleBytes, colour.sampleType, colour.precision, 0, 0, 0};
  }
  std::int16_t density[3] = {0, 0, 0};
  TNPixelBlock out{};
  out.channelCount = 3;
  for (std::uint32_t c = 0; c < 3; ++c) {
    out.used[c] = 1;
    out.channel[c] = {&density[c], TN_SAMPLE_INT16, 12, 0, 0, 0};
  }

  StripCopy copyIn(TN_WINDOW_WRITE, tree.GetLinkObject(kInputNode, TN_TAG_NODE_INPUT));
  StripCopy copyOut(TN_WINDOW_READ, tree.GetLinkObject(kDensityNode, TN_TAG_NODE_OUTPUT));
  copyIn->CopyIn(0, 1, &in);
  copyOut->CopyOut(0, 1, &out);
  copyIn.Close();
  copyOut.Close();
  balance[0] = static_cast<float>(density[1]) / kBalanceScale;
  balance[1] = static_cast<float>(density[2]) / kBalanceScale;
}

}  // namespace

TN_EXPORT int32_t TNColorBalanceCreate(TNColorBalanceHandle* handle, const char* profileName) {
  // No initialisation guard: without the library's pools the block cannot
  // be taken and that status is the answer. Any failure leaves the result null.
  if (handle != nullptr) *handle = nullptr;
  return TNExportFrame(TN_FRAME_CLEAR, {TNArgCheck(handle), TNArgCheck(profileName)}, [&] {
    *handle = reinterpret_cast<TNColorBalanceHandle>(NewHandle(profileName));
  });
}

TN_EXPORT int32_t TNColorBalanceRemove(TNColorBalanceHandle handle) {
  return TNExportFrame(TN_FRAME_CLEAR, {TNHandleCheck(handle)}, [&] {
    TNColorBalance* h = LiveHandle(handle);
    if (h->tree == nullptr) TNThrow(TN_NULL_ARGUMENT);
    // The handle goes even when saving the caches fails.
    Forget(h);
    std::uint32_t failure = 0;
    try {
      h->tree->SaveData(h->path, 2);
    } catch (const TNException& e) {
      failure = e.Code();
    }
    FreeHandle(h);
    if (failure != 0) TNThrow(failure);
  });
}

TN_EXPORT int32_t TNBalanceColor(TNColorBalanceHandle handle, const TNBalanceInput* input, float* balance) {
  return TNExportFrame(TN_FRAME_CLEAR, {TNHandleCheck(handle), TNArgCheck(input), TNArgCheck(balance)},
                       [&] { BalanceColor(*LiveHandle(handle), *input, balance); });
}
