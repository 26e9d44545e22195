/*
 * Builds the output image of a row-by-row filter and moves bands of rows through it. StartOutput
 * copies the input's attributes, rewrites each channel descriptor, creates the output with this
 * node as its source and opens a read and a write strip buffer. CanProcess and ProcessRows reopen
 * those buffers when needed, widen each band by Reach() rows on both sides, and hand the locked
 * rows to the derived FilterRows. After the last output row the buffers are destroyed;
 * ReleaseOutput detaches the output planes and drops both image references.
 */
#include "nodes/row_filter_node.h"

#include "engine/tn_tree.h"
#include "foundation/tn_image.h"
#include "foundation/tn_stripbuffer.h"

// The call is qualified because, inside a destructor, a derived override is no longer reachable.
// It states outright that the base version runs and destroys the strip buffers.
TNRowFilterNode::~TNRowFilterNode() {
  TNRowFilterNode::Cleanup();
  ReleaseOutput();
}

void TNRowFilterNode::Dispose() {
  Cleanup();
  ReleaseOutput();
  TNTableNode::Dispose();
}

// Safe to call twice: both fields are cleared at the end, so a second call finds nothing to detach
// or release.
void TNRowFilterNode::ReleaseOutput() noexcept {
  if (output_ != nullptr) {
    // An output kept by a consumer must not ask this node for rows any more.
    for (std::uint32_t c = 0; c < output_->ChannelCount(); ++c) {
      TNPlane* plane = output_->Planes()[c];
      if (plane->Source() == this) plane->SetSource(nullptr, -1);
    }
  }
  // Each pointer counts as one reference. Adopt takes it over without adding one, and Reset drops
  // it; the input's reference is the one taken in StartOutput.
  TNRef<TNImage>::Adopt(output_).Reset();
  TNRef<TNImage>::Adopt(input_).Reset();
  output_ = input_ = nullptr;
}

void TNRowFilterNode::Cleanup() {
  TNObject::DestroyQuietly(in_);
  TNObject::DestroyQuietly(out_);
  in_ = out_ = nullptr;
}

void TNRowFilterNode::OpenWork() {
  // Only a missing buffer is made, so this costs nothing before each band while the buffers exist,
  // and it reopens them after Cleanup.
  if (in_ == nullptr) in_ = input_->NewStripBuffer(TN_WINDOW_READ, 1);
  if (out_ == nullptr) out_ = output_->NewStripBuffer(TN_WINDOW_WRITE, 0);
}

void TNRowFilterNode::StartOutput(TNImage* input, std::uint8_t (*raw)[kTNChannelDescLength]) {
  const std::uint32_t channels = input->ChannelCount();
  TNAttributeList* list = input->CopyAttributes();
  try {
    // Channel 0 is decoded once so that every channel takes its band size.
    const TNChannelDesc d0 = TNChannelDesc::Decode(raw[0]);
    for (std::uint32_t c = 0; c < channels; ++c) {
      TNChannelDesc d = TNChannelDesc::Decode(raw[c]);
      d.pixelWidth = d.width;
      d.pixelHeight = d.height;
      d.granularity = 1;
      d.samplesPerBand = d0.samplesPerBand;
      // The rewritten descriptor goes back into the caller's array as well as into the attribute
      // list.
      d.Encode(raw[c]);
      TNThrowIfError(list->Set(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, raw[c], true));
    }
  } catch (...) {
    TNObject::DestroyQuietly(list);
    throw;
  }
  output_ = CreateImage(list, ownTileCache);
  // The retain is matched by the release in ReleaseOutput.
  input->Retain();
  input_ = input;
  try {
    OpenWork();
  } catch (...) {
    Cleanup();
    throw;
  }
  output_->SetSource(this);
  TNThrowIfError(SetLink(TN_TAG_NODE_OUTPUT, output_));
  // Progress counts input rows of channel 0.
  rowsTotal = input->GetChannel(0)->Height();
  if (tree) tree->AddReportingElements(1);
  prepared = 1;
}

std::int32_t TNRowFilterNode::Abandon(const TNException& e) noexcept {
  Cleanup();
  ReleaseOutput();
  return static_cast<std::int32_t>(e.Code());
}

// With a reach of 2, output rows 10..19 need input rows 8..21. At the top edge the first row is
// negative and is mirrored by the reading window.
void TNRowFilterNode::InputRows(std::int32_t* first, std::int32_t* last, std::int32_t firstRow, std::int32_t lastRow,
                                std::int32_t, std::int32_t) {
  *first = firstRow - Reach();
  *last = lastRow + Reach();
}

bool TNRowFilterNode::CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel) {
  // Initially first is 1 and last is 0, so nothing matches before channel 0 has been checked once.
  if (channel != 0 && first == readyFirst_ && end == readyLast_) return readyAnswer_ != 0;
  if (!prepared || output_ == nullptr) return false;
  try {
    OpenWork();
  } catch (...) {
    Cleanup();
    throw;
  }
  readyFirst_ = first;
  readyLast_ = end;
  // The widened range may run past either edge; RowsReadyMirrored takes mirrored rows there.
  readyAnswer_ = in_->RowsReadyMirrored(first - Reach(), end + Reach()) ? 1 : 0;
  return readyAnswer_ != 0;
}

void TNRowFilterNode::ProcessRows(std::int32_t first, std::int32_t last, std::int32_t) {
  if (!prepared || output_ == nullptr) TNThrow(TN_NOT_READY);
  TraceRows(first, last, 0);
  try {
    OpenWork();
  } catch (...) {
    Cleanup();
    throw;
  }
  const auto n = static_cast<std::uint32_t>(last - first + 1);
  TNRow* const* in = in_->GetRows(first - Reach(), last + Reach());
  TNRow* const* out;
  try {
    out = out_->LockRows(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), nullptr);
  } catch (...) {
    in_->Release();
    throw;
  }
  try {
    FilterRows(in, out, n);
  } catch (...) {
    // Nothing was written: the output bands must not be marked ready.
    in_->Release();
    throw;
  }
  out_->Release();
  in_->Release();
  ReportRows(n);
  // Rows asked later reopen the buffers through OpenWork.
  if (static_cast<std::uint32_t>(last) + 1 >= output_->GetChannel(0)->Height()) Cleanup();
}
