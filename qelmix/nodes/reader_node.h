// The node that takes a tree's input from an image file: it opens the file
// its parameters name through a READER operator and offers the image and
// the file's description.
//
// Ports: output image 0x8041 (link 0), the file's description 0x805c
// (link 1); parameters 0x801d file name (256), 0x801e format (default TIFF),
// 0x8078 FlashPix reading options (format 16 only), 0x8002 colour space.
#pragma once

#include <cstdint>

#include "nodes/operator_node.h"

class TNReaderNode : public TNOperatorNode {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_READER_NODE;

  TNReaderNode(TNTree* tree, TNTileCache* treeCache, TNTileCache* ownCache);

  // A field copy would share the operator and its file: 22.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  // 25 without a file name; the reading options' status for format 16
  // without them; the file's status when it cannot be opened or described;
  // 23 when the reader yields no image.
  std::int32_t Prepare() override;
};
