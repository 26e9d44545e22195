// The node that writes a tree's result into an image file, with the output
// resolution of the print layout (stored per centimetre whatever unit the
// layout gives).
//
// Ports: input image 0x803d (link 0); parameters 0x801d file name (256),
// 0x8006 (accepted, not used), 0x801e format (default TIFF), 0x8037 JPEG
// quality (default 75, any size accepted), 0x8077 FlashPix writing options
// (format 16 only), 0x8002 colour space, 0x807d output resolution (x, y as
// floats, unit code 1 inch, 2 centimetre, 3 millimetre).
#pragma once

#include <cstdint>

#include "nodes/operator_node.h"

class TNWriter;

class TNWriterNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_WRITER_NODE;

  TNWriterNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  // A field copy would share the operator and its file: 22.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  // 25 without a file name or output resolution, 229 (detail -2) for an
  // unknown unit code, 23 without an input image, the writing options'
  // status for format 16 without them, the writer's status otherwise (65
  // when the file cannot be created).
  std::int32_t Prepare() override;
  // Writes the whole input.
  void Evaluate() override;
  // Writes rows range[0] .. range[1] - 1, in order from the top; 31 before
  // a successful preparation.
  void WriteRows(const std::uint32_t* range);
  // The task's strip loop: rows first .. last.
  void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel) override;

 private:
  TNWriter* Writer() const;
};
