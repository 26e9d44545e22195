// The base of every image operator and calculator: binds input images and
// links from an inputs array by bit mask, tracks the output images it made,
// opens row windows over channels (registering itself as the producer of
// its outputs), and releases all of it in one step.
//
// API: BindInputs(inputs, count, -, mask), AllocateOutputs(n),
// BindOutputs(mask), Open{Input,Output}{Channel,}Window, GetInputObject,
// Get/ReadInputChannelDescriptor, Get/Set{Link,List}Attribute,
// PassInputThrough, ReleaseAll. Subclasses override Connect, Process or
// ProcessRows, CanProcess and Reset; Process and ProcessRows start with
// CheckConnected().
#pragma once

#include <cstdint>

#include "foundation/tn_element.h"
#include "foundation/tn_image.h"
#include "foundation/tn_link.h"
#include "foundation/tn_object.h"
#include "foundation/tn_objectarray.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_stripbuffer.h"

class TNOperator : public TNObject, public TNElement {
 public:
  TNOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept;
  ~TNOperator() override;
  TNOperator(const TNOperator&) = delete;
  TNOperator& operator=(const TNOperator&) = delete;

  // Overriding classes give these their own meaning.
  virtual void Hook(std::int32_t, std::int32_t) {}
  // Frees the working buffers of one run.
  virtual void Reset() {}

  // Asks the first output to load every band of every channel.
  void Evaluate() override;
  bool IsTreeNode() const override { return false; }
  TNObjectArray* GetOutputs() override { return outputs; }

  // Takes the inputs array over; input i is the image at the i-th set bit
  // of the mask. 32 when the mask runs out, 23 for an empty slot, the read's
  // status for a missing channel count; another class throws 24.
  std::int32_t BindInputs(TNObjectArray* inputsArray, std::uint16_t count, std::int32_t unused, std::uint32_t mask);
  void AllocateOutputs(std::uint16_t count);
  // Makes the outputs array: output i at the i-th set bit (32 when none left).
  std::int32_t BindOutputs(std::uint32_t mask);
  void OpenInputChannelWindow(std::uint32_t slot, std::uint16_t input, std::uint16_t channel, std::uint16_t ring,
                              std::uint8_t mode = TN_WINDOW_READ);
  // Also makes this operator the producer of that plane, asked with
  // `producerChannel`.
  void OpenOutputChannelWindow(std::uint32_t slot, std::uint16_t output, std::uint16_t channel, std::int32_t unused,
                               std::int32_t producerChannel, std::uint16_t ring, std::uint8_t mode = TN_WINDOW_WRITE);
  void OpenInputWindow(std::uint16_t input, std::uint16_t ring, std::uint8_t mode = TN_WINDOW_READ);
  void OpenOutputWindow(std::uint16_t output, std::int32_t unused, std::uint16_t ring,
                        std::uint8_t mode = TN_WINDOW_WRITE);
  // Item of the inputs array of that class: 23 when empty or out of range;
  // another class throws 24.
  std::int32_t GetInputObject(TNObject** object, std::uint32_t index, std::uint16_t classId);
  std::int32_t GetInputChannelDescriptor(std::uint8_t* buffer, std::uint16_t input, std::uint16_t channel);
  void ReadInputChannelDescriptor(std::uint8_t* buffer, std::uint16_t channel, std::uint16_t input);
  std::uint32_t InputChannelWidth(std::uint32_t slot) const;
  // Attribute access that throws any non-zero status.
  static void GetLinkAttribute(TNLink* link, std::uint32_t tag, std::uint32_t length, void* buffer);
  static void GetListAttribute(TNAttributeList* list, std::uint32_t tag, std::uint32_t length, void* buffer);
  static void SetLinkAttribute(TNLink* link, std::uint32_t tag, std::uint32_t length, const void* data,
                               bool replaceable);
  static void SetListAttribute(TNAttributeList* list, std::uint32_t tag, std::uint32_t length, const void* data,
                               bool replaceable);
  // The input image itself becomes the single output.
  std::int32_t PassInputThrough(std::uint16_t input, std::uint32_t outputBit, TNObjectArray** outputsOut);
  // Trace hooks; nothing switches tracing on.
  void TraceRegion(const TNRegion& region, std::int32_t channel) const noexcept;
  void TraceRows(std::int32_t first, std::int32_t last, std::int32_t channel) const noexcept;
  bool SameChannelGeometry(std::uint16_t inputChannel, std::uint16_t outputChannel) const;
  // Resets (while alive), deletes the windows, releases inputs and outputs,
  // frees the arrays; the last failure is thrown after all of it.
  void ReleaseAll();
  // 31 unless connected.
  void CheckConnected() const;

 protected:
  void Dispose() override;
  // Reset, then the base's disposing step; a failure of the reset is thrown
  // after both ran. For operators whose Reset frees what they hold.
  void DisposeAfterReset();
  // Binds the image at item 0 and fetches item 1 of class `classId` (23
  // when absent, 24 thrown for another class).
  std::int32_t BindImageAndObject(TNObjectArray* inputsArray, std::uint16_t classId, TNObject** object);
  // Colour space (attribute 0x8002) of an input image, or the read's status.
  std::int32_t InputColourSpace(std::uint16_t input, std::int32_t* space) const;
  // Runs a Connect body: on 0 the outputs are handed out and the operator
  // is connected; a thrown status becomes the result.
  template <class Fn>
  std::int32_t ConnectGuarded(TNObjectArray** outputsOut, Fn&& body) {
    if (outputsOut) *outputsOut = nullptr;
    try {
      const std::int32_t status = body();
      if (status != 0) return status;
      if (outputsOut) *outputsOut = outputs;
      connected = 1;
      return 0;
    } catch (const TNException& e) {
      return e.Code();
    }
  }

  std::uint16_t inputCount = 0;
  std::uint16_t outputCount = 0;
  TNImage** inputImages = nullptr;
  TNImage** outputImages = nullptr;
  std::uint8_t* inputChannelCounts = nullptr;
  std::uint8_t* outputChannelCounts = nullptr;
  TNRowWindow** inputChannelWindows = nullptr;
  TNRowWindow** outputChannelWindows = nullptr;
  TNStripBuffer** inputWindows = nullptr;
  TNStripBuffer** outputWindows = nullptr;
  TNRegion region;
  TNRegion* currentRegion = &region;
  TNObjectArray* inputs = nullptr;
  TNObjectArray* outputs = nullptr;
  std::uint8_t connected = 0;
  std::uint8_t alive = 1;

 private:
  std::uint32_t ChannelSum(const std::uint8_t* counts, std::uint16_t n) const noexcept;
  TNImage* CheckedImage(TNImage* const* images, std::uint16_t count, std::uint16_t index) const;
  void ReleaseAllQuietly() noexcept;
  std::uint32_t inputChannelTotal_ = 0;
  std::uint32_t outputChannelTotal_ = 0;
};
