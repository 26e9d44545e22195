// Base of the nodes that filter an image row by row themselves (row mode):
// rows first - reach .. last + reach of the input, mirrored at the edges
// through a reading window, make rows first..last of an output image the
// node builds over the input's description. The windows are given back
// after the last row and taken again for rows asked later, so bands can be
// asked in any order and more than once.
#pragma once

#include <cstdint>

#include "foundation/tn_plane.h"
#include "nodes/node_tags.h"

class TNImage;
class TNStripBuffer;

class TNRowFilterNode : public TNTableNode {
 public:
  using TNTableNode::TNTableNode;
  ~TNRowFilterNode() override;

  void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) override;
  bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) override;
  void InputRows(std::int32_t* first, std::int32_t* last, std::int32_t firstRow, std::int32_t lastRow, std::int32_t a,
                 std::int32_t b) override;
  // Gives back the strip buffers.
  void Cleanup() override;
  bool Filtering() const noexcept { return output_ != nullptr; }

 protected:
  void Dispose() override;
  // Input rows needed above and below each output row.
  virtual std::int32_t Reach() const noexcept = 0;
  virtual void FilterRows(TNRow* const* in, TNRow* const* out, std::uint32_t rows) = 0;
  // Opens the windows (and, in a derived node, its work state) if given back.
  virtual void OpenWork();
  // Builds the output over `input` from its channel descriptors `raw`
  // (whole-sample bands, channel 0's band size), makes this node its source
  // and its output link, counts one progress reporter; prepared.
  void StartOutput(TNImage* input, std::uint8_t (*raw)[kTNChannelDescLength]);
  void ReleaseOutput() noexcept;
  // A failed preparation: everything given back, its status answered.
  std::int32_t Abandon(const TNException& e) noexcept;

  TNImage* input_ = nullptr;
  TNImage* output_ = nullptr;
  TNStripBuffer* in_ = nullptr;
  TNStripBuffer* out_ = nullptr;

 private:
  std::int32_t readyFirst_ = 1;
  std::int32_t readyLast_ = 0;
  std::uint8_t readyAnswer_ = 0;
};
