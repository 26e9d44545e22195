// The frame every task tree keeps (input and output nodes the task replaces,
// the orient and layout nodes, the resize chain) and what a tree may hold
// for the records that select it. CheckTaskTree answers the broken rules,
// each as "rule N: what is wrong".
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tn_node.h"

struct RuleLink {
  int sourceNode;
  std::uint32_t sourceTag;
  int targetNode;
  std::uint32_t targetTag;
};

struct RuleTree {
  std::vector<int> kinds;
  std::vector<RuleLink> links;
  int mode = -1;
  std::vector<std::string> cacheNames;
  std::vector<int> cacheNodes;
};

inline const char* const kRuleKindNames[] = {
    "reader", "writer", "resize", "kind3", "noise", "dct8", "idct8", "avg8x8", "shm",
    "balance", "typcon", "speck", "blocktone", "orient", "layout", "instruction", "pass", "kind17",
    "colmap", "convolve", "morph", "scale", "redeye", "unsharp", "medianlum"};

// The text form as qelmix-tree writes it (comments and blank lines skipped).
inline bool ParseRuleTree(const std::string& text, RuleTree& tree, std::string& error) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word == "node") {
      int index = -1, cache = 0;
      std::string kind, cacheWord;
      words >> index >> kind >> cacheWord >> cache;
      int k = -1;
      for (int i = 0; i <= TN_NODE_KIND_LAST; ++i)
        if (kind == kRuleKindNames[i]) k = i;
      if (k < 0) k = std::atoi(kind.c_str());
      if (index != static_cast<int>(tree.kinds.size())) {
        error = "node out of order: " + line;
        return false;
      }
      tree.kinds.push_back(k);
    } else if (word == "link") {
      RuleLink l{};
      unsigned st = 0, tt = 0;
      if (std::sscanf(line.c_str(), " link %d:%x -> %d:%x", &l.sourceNode, &st, &l.targetNode, &tt) != 4) {
        error = "bad link: " + line;
        return false;
      }
      l.sourceTag = st;
      l.targetTag = tt;
      tree.links.push_back(l);
    } else if (word == "mode") {
      words >> tree.mode;
    } else if (word == "cache") {
      int node = 0;
      std::string name;
      words >> node >> name;
      if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
      tree.cacheNames.push_back(name);
      tree.cacheNodes.push_back(node);
    }
  }
  return true;
}

inline bool HasRuleLink(const RuleTree& t, int sn, std::uint32_t st, int tn, std::uint32_t tt) {
  for (const RuleLink& l : t.links)
    if (l.sourceNode == sn && l.sourceTag == st && l.targetNode == tn && l.targetTag == tt) return true;
  return false;
}

// The node whose `tag` is bound to node 3's `layoutTag`, or -1.
inline int BoundToLayout(const RuleTree& t, std::uint32_t layoutTag, std::uint32_t tag) {
  for (const RuleLink& l : t.links)
    if (l.sourceNode == 3 && l.sourceTag == layoutTag && l.targetTag == tag) return l.targetNode;
  return -1;
}

using RuleFail = std::function<void(int rule, const std::string& what)>;

// Rules 1 and 2, the frame every tree keeps: node 0 instructs, node 1 and
// the last node are placeholders nothing reads or binds, and the image
// chain runs from node 2 to the node before the last. False when the tree
// is too small to look further.
inline bool CheckTreeFrame(const RuleTree& t, const RuleFail& fail) {
  const int n = static_cast<int>(t.kinds.size());
  if (n < 5) {
    fail(1, "too few nodes");
    return false;
  }
  const int last = n - 1;
  auto kind = [&](int i) { return i >= 0 && i < n ? t.kinds[i] : -1; };
  for (const RuleLink& l : t.links)
    if (l.sourceNode < 0 || l.sourceNode >= n || l.targetNode < 0 || l.targetNode >= n)
      fail(2, "a link names a node the tree does not have");

  // 1: the frame.
  if (kind(0) != TN_NODE_INSTRUCTION) fail(1, "node 0 is not the instruction node");
  if (kind(1) != TN_NODE_PASS) fail(1, "node 1 is not a pass placeholder");
  if (kind(last) != TN_NODE_PASS) fail(1, "the last node is not a pass placeholder");

  // 2: nothing reads the replaced nodes; the image chain runs from node 2
  // to the node before the last.
  for (const RuleLink& l : t.links) {
    if (l.sourceNode == 1 || l.sourceNode == last) fail(2, "a node reads node 1 or the last node");
    if (l.targetNode == 1 || l.targetNode == last) fail(2, "a link binds node 1 or the last node");
  }
  const std::set<int> noImage = {TN_NODE_INSTRUCTION, TN_NODE_LAYOUT, TN_NODE_BALANCE, TN_NODE_SHM};
  if (noImage.count(kind(last - 1))) fail(2, "the node before the last offers no image");
  int at = last - 1;
  std::set<int> seen;
  while (at != 2 && at > 0 && !seen.count(at)) {
    seen.insert(at);
    int from = -1;
    for (const RuleLink& l : t.links)
      if (l.targetNode == at && l.targetTag == TN_TAG_NODE_INPUT && l.sourceTag == TN_TAG_NODE_OUTPUT)
        from = l.sourceNode;
    at = from;
  }
  if (at != 2) fail(2, "the image chain does not lead from node 2 to the node before the last");
  return true;
}

// Rule 9: node data.
inline void CheckNodeData(const RuleTree& t, const RuleFail& fail) {
  const int n = static_cast<int>(t.kinds.size());
  auto kind = [&](int i) { return i >= 0 && i < n ? t.kinds[i] : -1; };
  const std::set<std::string> cacheNames = {"QualCalc.dat", "QualCalcNs.dat", "ClrMapIn.dat", "ClrMapOut.dat",
                                            "ClrAtom.dat"};
  if (t.mode != 0 && t.mode != 2) fail(9, "node data other than mode 0 or 2");
  for (const std::string& name : t.cacheNames)
    if (!cacheNames.count(name)) fail(9, "a cache file the data removal does not know: " + name);
  // Only the calculating nodes keep a state worth a cache file.
  for (int node : t.cacheNodes)
    if (kind(node) != TN_NODE_SHM && kind(node) != TN_NODE_COLMAP)
      fail(9, "a cache entry on node " + std::to_string(node) + ", neither SHM nor colour map");
}

// Broken rules of a task tree (trees 0 to 9 and 11) with index `treeIndex`.
inline std::vector<std::string> CheckTaskTree(const RuleTree& t, int treeIndex) {
  std::vector<std::string> broken;
  auto fail = [&](int rule, const std::string& what) { broken.push_back("rule " + std::to_string(rule) + ": " + what); };
  if (!CheckTreeFrame(t, fail)) return broken;
  const int n = static_cast<int>(t.kinds.size());
  const int last = n - 1;
  auto kind = [&](int i) { return i >= 0 && i < n ? t.kinds[i] : -1; };

  // 3: node 2 crops and turns.
  if (kind(2) != TN_NODE_ORIENT || !HasRuleLink(t, 0, 0x8059, 2, 0x8059))
    fail(3, "node 2 is not an orient node bound to 0:0x8059");

  // 4: node 3 is the one layout node.
  int layouts = 0;
  for (int k : t.kinds) layouts += k == TN_NODE_LAYOUT;
  if (kind(3) != TN_NODE_LAYOUT || layouts != 1) fail(4, "node 3 is not the one layout node");
  if (!HasRuleLink(t, 2, TN_TAG_NODE_OUTPUT, 3, TN_TAG_NODE_INPUT) || !HasRuleLink(t, 0, 0x8038, 3, 0x8038) ||
      !HasRuleLink(t, 0, 0x8039, 3, 0x8039) || !HasRuleLink(t, 0, 0x807a, 3, 0x807b))
    fail(4, "the layout node misses one of its bindings");
  for (const RuleLink& l : t.links)
    if (l.targetNode == 3 && l.targetTag == 0x805c) fail(4, "the layout node's 0x805c is bound in the file");

  // 5: the resize chain in order.
  const int reduce = BoundToLayout(t, 0x805d, 0x8028);
  const int turn = BoundToLayout(t, 0x805a, 0x805a);
  const int enlarge = BoundToLayout(t, 0x805e, 0x8028);
  const int rotate = BoundToLayout(t, 0x8028, 0x8028);
  const int fit = BoundToLayout(t, 0x805f, 0x8028);
  if (kind(reduce) != TN_NODE_RESIZE || kind(turn) != TN_NODE_ORIENT || kind(enlarge) != TN_NODE_RESIZE ||
      kind(rotate) != TN_NODE_RESIZE || kind(fit) != TN_NODE_RESIZE)
    fail(5, "a stage of the resize chain is missing or of another kind");
  else if (!(reduce < turn && turn < enlarge && enlarge < rotate && rotate < fit))
    fail(5, "the resize chain is out of order");

  // 6: the task's output is the first pass node after node 1; kinds that
  // have no node.
  for (int i = 2; i < last; ++i)
    if (kind(i) == TN_NODE_PASS) fail(6, "a pass node between node 1 and the last");
  for (int k : t.kinds)
    if (k == 3 || k == TN_NODE_UNSET || k > TN_NODE_KIND_LAST || k < 0) fail(6, "a kind without a node");

  // 7: what the records selecting the tree guarantee.
  auto has = [&](int k) {
    for (int x : t.kinds)
      if (x == k) return true;
    return false;
  };
  if (treeIndex == 9 && (has(TN_NODE_COLMAP) || has(TN_NODE_BALANCE) || has(TN_NODE_SHM) || has(TN_NODE_NOISE)))
    fail(7, "tree 9 holds a node that needs colour matching or density");
  const std::set<int> avgTrees = {2, 4, 6, 7, 8}, noiseTrees = {2, 7, 8};
  if (has(TN_NODE_AVG8X8) && !avgTrees.count(treeIndex)) fail(7, "an 8x8 average node where no switch needs it");
  if (has(TN_NODE_NOISE) && !noiseTrees.count(treeIndex)) fail(7, "a noise node without switch 2");
  // The sharpness matching is done once: by the noise node or by a convolution.
  bool toNoise = false, toConvolve = false;
  for (const RuleLink& l : t.links) {
    if (kind(l.sourceNode) != TN_NODE_SHM || l.sourceTag < 0x8050 || l.sourceTag > 0x8052) continue;
    toNoise |= kind(l.targetNode) == TN_NODE_NOISE;
    toConvolve |= kind(l.targetNode) == TN_NODE_CONVOLVE;
  }
  if (toNoise && toConvolve) fail(7, "the SHM matrices reach both a noise node and a convolution");

  // 8: stages holding strips back until the whole input is in.
  if (has(TN_NODE_SCALE) && treeIndex == 9) fail(8, "a scale node holds tree 9's strips back");

  CheckNodeData(t, fail);

  // 10: optional stages sit in every tree their switch can select.
  const std::set<int> morphTrees = {1, 2, 3, 4, 5, 6, 7, 8, 11};
  int morphs = 0;
  for (int i = 0; i < n; ++i) {
    if (kind(i) != TN_NODE_MORPH) continue;
    ++morphs;
    if (!HasRuleLink(t, 0, 0x8074, i, 0x8074)) fail(10, "a morph node not bound to 0:0x8074");
  }
  if (morphs != (morphTrees.count(treeIndex) ? 1 : 0)) fail(10, "morph stage missing or where switch 23 cannot select it");
  return broken;
}

// Broken rules of tree 10, the colour-balance handle's: the frame; no layout
// node (nothing hands a colour its resolution: 23); node 3 is the colour map
// to density that the handle reads; a balance node measures that density
// and is not second to last; no placeholder or file node inside.
inline std::vector<std::string> CheckBalanceTree(const RuleTree& t) {
  std::vector<std::string> broken;
  auto fail = [&](int rule, const std::string& what) { broken.push_back("rule " + std::to_string(rule) + ": " + what); };
  auto own = [&](const std::string& what) { broken.push_back("tree 10: " + what); };
  if (!CheckTreeFrame(t, fail)) return broken;
  const int n = static_cast<int>(t.kinds.size());
  const int last = n - 1;
  auto kind = [&](int i) { return i >= 0 && i < n ? t.kinds[i] : -1; };
  for (int k : t.kinds)
    if (k == TN_NODE_LAYOUT) own("a layout node");
  if (kind(3) != TN_NODE_COLMAP || !HasRuleLink(t, 0, 0x8067, 3, 0x8066))
    own("node 3 is not the colour map to density (0:0x8067 -> 3:0x8066)");
  int balances = 0;
  for (int i = 0; i < n; ++i) {
    if (kind(i) != TN_NODE_BALANCE) continue;
    ++balances;
    // It measures node 3's density, directly or through a scale node.
    int from = -1;
    for (const RuleLink& l : t.links)
      if (l.targetNode == i && l.targetTag == TN_TAG_NODE_INPUT) from = l.sourceNode;
    if (kind(from) == TN_NODE_SCALE)
      for (const RuleLink& l : t.links)
        if (l.targetNode == from && l.targetTag == TN_TAG_NODE_INPUT) from = l.sourceNode;
    if (from != 3) own("the balance node does not measure node 3's density");
  }
  if (balances == 0) own("no balance node");
  for (int i = 2; i < last; ++i)
    if (kind(i) == TN_NODE_PASS || kind(i) == TN_NODE_READER || kind(i) == TN_NODE_WRITER)
      fail(6, "a pass or file node between node 1 and the last");
  for (int k : t.kinds)
    if (k == 3 || k == TN_NODE_UNSET || k > TN_NODE_KIND_LAST || k < 0) fail(6, "a kind without a node");
  CheckNodeData(t, fail);
  return broken;
}

// The nodes of the image chain that ends at `end`, from its first node on
// (followed back through 0x803d <- 0x8041 bindings).
inline std::vector<int> ImageChain(const RuleTree& t, int end) {
  std::vector<int> chain = {end};
  std::set<int> seen;
  for (int at = end; at > 0 && !seen.count(at);) {
    seen.insert(at);
    int from = -1;
    for (const RuleLink& l : t.links)
      if (l.targetNode == at && l.targetTag == TN_TAG_NODE_INPUT && l.sourceTag == TN_TAG_NODE_OUTPUT)
        from = l.sourceNode;
    if (from < 0) break;
    chain.insert(chain.begin(), from);
    at = from;
  }
  return chain;
}

// Broken rules of the shift tree (tree 12): the task puts its input (pass or
// reader) on node 1 and binds it to node 2 itself, keeps the last node as
// written, runs a file to the head node (the last one prepared) and reads
// the first balance node's descriptor.
inline std::vector<std::string> CheckShiftTree(const RuleTree& t) {
  std::vector<std::string> broken;
  auto fail = [&](int rule, const std::string& what) {
    broken.push_back("shift rule " + std::to_string(rule) + ": " + what);
  };
  const int n = static_cast<int>(t.kinds.size());
  auto kind = [&](int i) { return i >= 0 && i < n ? t.kinds[i] : -1; };
  if (n < 4) {
    fail(1, "too few nodes");
    return broken;
  }
  const int last = n - 1;
  // 1: node 0 derives the parameters; node 1 is the task's placeholder.
  if (kind(0) != TN_NODE_INSTRUCTION) fail(1, "node 0 is not the instruction node");
  if (kind(1) != TN_NODE_PASS) fail(1, "node 1 is not a pass placeholder");
  // 2: replacing node 1 clears what reads it; the task binds it.
  for (const RuleLink& l : t.links) {
    if (l.sourceNode < 0 || l.sourceNode >= n || l.targetNode < 0 || l.targetNode >= n)
      fail(2, "a link names a node the tree does not have");
    if (l.sourceNode == 1 || l.targetNode == 1) fail(2, "a link reads or binds node 1");
  }
  // 3: nothing to lay out or write (no reader hands a layout node 0x805c),
  // and no second placeholder.
  for (int i = 2; i < n; ++i) {
    const int k = kind(i);
    if (k == TN_NODE_LAYOUT || k == TN_NODE_READER || k == TN_NODE_WRITER || k == TN_NODE_PASS)
      fail(3, "node " + std::to_string(i) + " lays out, reads, writes or passes the picture");
  }
  // 4: a run ends on the balance node, fed from node 2.
  if (kind(last) != TN_NODE_BALANCE) fail(4, "the last node is not a balance node");
  const std::vector<int> chain = ImageChain(t, last);
  if (chain.front() != 2) fail(4, "the image chain does not lead from node 2 to the balance node");
  // 5: the balance measures printer density: the chain converts to it.
  bool toDensity = false;
  for (int node : chain) toDensity |= kind(node) == TN_NODE_COLMAP && HasRuleLink(t, 0, 0x8067, node, 0x8066);
  if (!toDensity) fail(5, "no colour map from the device to density before the balance node");
  // 6: the request's morphology switch has its stage.
  int morphs = 0, boundInChain = 0;
  for (int i = 0; i < n; ++i) {
    if (kind(i) != TN_NODE_MORPH) continue;
    ++morphs;
    const bool inChain = std::find(chain.begin(), chain.end(), i) != chain.end();
    boundInChain += inChain && HasRuleLink(t, 0, 0x8074, i, 0x8074);
  }
  if (morphs != 1 || boundInChain != 1) fail(6, "not one morph stage, bound to 0:0x8074, in the image chain");
  // 7: kinds and node data as in the task trees.
  for (int k : t.kinds)
    if (k == 3 || k == TN_NODE_UNSET || k > TN_NODE_KIND_LAST || k < 0) fail(7, "a kind without a node");
  CheckNodeData(t, [&](int, const std::string& what) { fail(7, what); });
  // 8: the colour map converts a sampled-down picture, not every pixel of a
  // large photo; the sampling keeps the three channels.
  bool sampledFirst = false;
  for (int node : chain) {
    if (kind(node) == TN_NODE_COLMAP) break;
    sampledFirst |= kind(node) == TN_NODE_SCALE && HasRuleLink(t, 0, 0x807e, node, 0x807e) &&
                    HasRuleLink(t, 0, 0x8054, node, 0x8054);
  }
  if (!sampledFirst) fail(8, "the picture is not sampled down, keeping its channels, before the colour map");
  return broken;
}
