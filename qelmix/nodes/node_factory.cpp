// The node factory: the one place that knows every node class, so the
// engine (which declares CreateNode) includes none of them.
#include "engine/tn_node.h"

#include "nodes/avg8x8_node.h"
#include "nodes/balance_node.h"
#include "nodes/block_tone_node.h"
#include "nodes/colmap_node.h"
#include "nodes/convolve_node.h"
#include "nodes/dct8_node.h"
#include "nodes/idct8_node.h"
#include "nodes/instruction_node.h"
#include "nodes/layout_node.h"
#include "nodes/median_lum_node.h"
#include "nodes/noise_node.h"
#include "nodes/morph_node.h"
#include "nodes/orient_node.h"
#include "nodes/pass_node.h"
#include "nodes/reader_node.h"
#include "nodes/redeye_node.h"
#include "nodes/resize_node.h"
#include "nodes/scale_node.h"
#include "nodes/shm_node.h"
#include "nodes/speck_node.h"
#include "nodes/typcon_node.h"
#include "nodes/unsharp_node.h"
#include "nodes/writer_node.h"

namespace {

// When set, this maker is asked first for every kind, and a null answer falls through to the
// built-in kinds.
TNNodeMaker gTestMaker = nullptr;

}  // namespace

// Each call returns a new node whose kind field equals the requested kind. An unlisted kind throws
// TN_UNKNOWN_NODE_KIND, so a null node never reaches the assignment below.
TNNode* CreateNode(TNTree* tree, std::int32_t kind, TNTileCache* treeCache, TNTileCache* ownCache) {
  // A non-null node from the test maker replaces the built-in class entirely, even for kinds the
  // switch knows.
  TNNode* node = gTestMaker ? gTestMaker(tree, kind, treeCache, ownCache) : nullptr;
  if (node == nullptr) {
    // Each node class adds its kind here as it is built.
    switch (kind) {
      // The instruction node takes only the tree, while every other kind also receives both tile
      // caches.
      case TN_NODE_INSTRUCTION:
        node = new TNInstructionNode(tree);
        break;
      case TN_NODE_TYPCON:
        node = new TNTypconNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_ORIENT:
        node = new TNOrientNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_PASS:
        node = new TNPassNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_MEDIAN_LUM:
        node = new TNMedianLumNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_BALANCE:
        node = new TNBalanceNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_UNSHARP:
        node = new TNUnsharpNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_COLMAP:
        node = new TNColmapNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_RESIZE:
        node = new TNResizeNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_LAYOUT:
        node = new TNLayoutNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_SCALE:
        node = new TNScaleNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_NOISE:
        node = new TNNoiseNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_SHM:
        node = new TNShmNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_CONVOLVE:
        node = new TNConvolveNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_DCT8:
        node = new TNDct8Node(tree, treeCache, ownCache);
        break;
      case TN_NODE_IDCT8:
        node = new TNIdct8Node(tree, treeCache, ownCache);
        break;
      case TN_NODE_AVG8X8:
        node = new TNAvg8x8Node(tree, treeCache, ownCache);
        break;
      case TN_NODE_SPECK:
        node = new TNSpeckNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_BLOCK_TONE:
        node = new TNBlockToneNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_MORPH:
        node = new TNMorphNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_READER:
        node = new TNReaderNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_WRITER:
        node = new TNWriterNode(tree, treeCache, ownCache);
        break;
      case TN_NODE_RED_EYE:
        node = new TNRedEyeNode(tree, treeCache, ownCache);
        break;
      default:
        TNThrow(TN_UNKNOWN_NODE_KIND);
    }
  }
  // Set here, so it holds for nodes the test maker returns as well as built-in ones.
  node->kind = kind;
  return node;
}

// Passing nullptr leaves the switch alone to decide every kind.
void TNSetNodeMakerForTesting(TNNodeMaker maker) noexcept { gTestMaker = maker; }
