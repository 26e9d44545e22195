// Fuzzes the tree-file reader: the input is a whole tree file, read into a
// tree of small stand-in nodes that keep a length-prefixed state; instruction,
// pass, SHM and colour-map nodes are the real ones, so node data of mode 1
// hands damaged instruction records to the instruction node, SHM states to
// the SHM node and damaged conversions and profile identities to the
// colour-map node (the tree holds our monitor and film profiles). A read
// either fails with a status or gives a tree that writes back and reads
// again; the text form of the bytes must convert back to the same bytes.
// The same bytes are also the SHM calculator caches ("QualCalc.dat",
// "QualCalcNs.dat") of trees of one SHM node given the stage switches of
// trees 5 and 7: a state that loads, prepares and is saved must read back
// valid and matching. The calculator answers fixed figures in place of the
// MTF calculation.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "colour/tn_profile.h"
#include "engine/tn_node.h"
#include "engine/tn_tree.h"
#include "engine/tn_treetext.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "nodes/shm_node.h"
#include "platform/platform.h"

namespace {

// State: a byte count (at most 64) and the bytes. Binds any tag (the first
// 16 it is asked about), so the library's own trees and saved tasks connect
// and their node data is read; 0x9001 must be 4 bytes.
class FuzzNode : public TNNode {
 public:
  static constexpr std::uint16_t kSlots = 16;
  FuzzNode(TNTree* tree, TNTileCache* a, TNTileCache* b) : TNNode(1, kSlots, tree, a, b) {}
  std::int32_t Validate(std::uint32_t tag, std::uint32_t size) override {
    if (tag == 0x9001) return size == 4 ? 0 : 27;
    return 0;
  }
  std::uint32_t LinkPort(std::uint32_t tag) override {
    if (tag == 0x8041) return 0;
    if (tag == 0x803d) return 1;
    TNThrow(23);
  }
  std::uint16_t ParameterIndex(std::uint32_t tag) override {
    for (std::uint16_t i = 0; i < tags_.size(); ++i)
      if (tags_[i] == tag) return i;
    if (tags_.size() == kSlots) return BindingCount();
    tags_.push_back(tag);
    return static_cast<std::uint16_t>(tags_.size() - 1);
  }
  std::int32_t Prepare() override {
    prepared = 1;
    return 0;
  }
  void Evaluate() override {}
  void ReadState(std::FILE* file) override {
    std::uint8_t n = 0;
    if (std::fread(&n, 1, 1, file) != 1 || n > 64) TNThrowStatus(66, 204, nullptr);
    state_.resize(n);
    if (n && std::fread(state_.data(), 1, n, file) != n) TNThrowStatus(66, 204, nullptr);
  }
  void WriteState(std::FILE* file, std::uint16_t index) override {
    if (state_.empty()) return;
    const std::uint8_t head[3] = {std::uint8_t(index), std::uint8_t(index >> 8), std::uint8_t(state_.size())};
    std::fwrite(head, 1, 3, file);
    std::fwrite(state_.data(), 1, state_.size(), file);
  }
  void Reset() override { state_.clear(); }

 private:
  std::vector<std::uint8_t> state_;
  std::vector<std::uint32_t> tags_;
};

TNNode* MakeNode(TNTree* tree, std::int32_t kind, TNTileCache* a, TNTileCache* b) {
  if (kind == 3 || kind == 8 || kind == 15 || kind == 16 || kind == 17 || kind == 18 || kind > 24) return nullptr;
  return new FuzzNode(tree, a, b);
}

// Fixed figures in place of the MTF calculation; the matrices, strength
// and quality record are still made from them by the real code.
class FixedShmCalculator : public TNShmCalculator {
 public:
  FixedShmCalculator() : TNShmCalculator(0, nullptr) {}

 protected:
  bool RunCalculator(std::uint16_t, double, const std::uint16_t[4][2], const std::uint8_t[16], const double*,
                     const double*, const double*, const double*, TNShmResults* r) override {
    *r = {0.7, 0.7, 1.2, 2.0, 55.0};
    return true;
  }
};

TNShmCalculator* MakeFixedCalculator() { return new FixedShmCalculator; }

const char* const kToolbox = "C:\\TNV\\Toolbox\\";
constexpr std::size_t kTextBytes = 8192;
// Trees of one SHM node keeping its state in a calculator cache, as trees 5
// and 7 do, with the stage switches their node 0 publishes for a print of
// a set size (sharpening, noise reduction, resize); DCT and scale default.
const struct {
  const char* tree;
  const char* text;
  const char* cache;
  std::uint8_t switches[12];
} kCacheTrees[] = {
    {"C:\\TNV\\Toolbox\\cache5.tre", "node 0 shm cache 1\nmode 2\ncache 0 \"QualCalc.dat\"\n", "QualCalc.dat", {1, 0, 1}},
    {"C:\\TNV\\Toolbox\\cache7.tre", "node 0 shm cache 1\nmode 2\ncache 0 \"QualCalcNs.dat\"\n", "QualCalcNs.dat", {1, 1, 1}},
};
TNProfileObject* g_monitor = nullptr;
TNProfileObject* g_film = nullptr;

void Register(const char* location, const char* folder) {
  platform::setRegistryString(std::string("HKEY_LOCAL_MACHINE\\") + kTNDataLocationKey + location, "", folder);
  platform::makeFolders(folder);
}

void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = platform::openFile(path, "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// The input as the calculator cache of each cache tree. A state that loads
// valid for these profiles is prepared (computed again only where the
// switches differ), saved and read back: it must come back valid and
// matching. A state that does not load leaves nothing of the input to try.
void ReadAsShmCaches(const std::uint8_t* data, std::size_t size) {
  for (const auto& c : kCacheTrees) {
    WriteInput(std::string(kToolbox) + c.cache, data, size);
    TNTree* tree = nullptr;
    try {
      tree = new TNTree(g_monitor, g_film, nullptr, nullptr);
      tree->ReadFile(c.tree);
      auto* node = static_cast<TNShmNode*>(tree->NodeAt(0));
      if (node->ResultsValid() && !node->MustRecompute()) {
        TNThrowIfError(node->SetParameter(TNShmCalculator::kTagSwitches, sizeof c.switches, c.switches));
        tree->Prepare();
        tree->SaveData(c.tree, 2);
        TNObject::Destroy(tree);
        tree = nullptr;
        tree = new TNTree(g_monitor, g_film, nullptr, nullptr);
        tree->ReadFile(c.tree);
        node = static_cast<TNShmNode*>(tree->NodeAt(0));
        if (!node->ResultsValid() || node->MustRecompute()) std::abort();
      }
    } catch (const TNException&) {
    }
    TNObject::DestroyQuietly(tree);
    // Trees of the next inputs may name this cache too: each input stands alone.
    for (const char* prefix : {"", "Flag"}) platform::removeFile(std::string(kToolbox) + prefix + c.cache);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char root[] = "/tmp/tnv-fuzz-tree-XXXXXX";
  if (!mkdtemp(root)) std::abort();
  platform::setRootFolder(root);
  platform::clearRegistry();
  Register(kTNImagingFilesLocation, "C:\\TNV\\Imaging\\");
  Register(kTNCommonFilesLocation, "C:\\TNV\\Common\\");
  Register(kTNToolboxFilesLocation, kToolbox);
  TNCreateLibraryPools();
  TNSetNodeMakerForTesting(&MakeNode);
  g_monitor = new TNProfileObject(TNV_DATA_DIR "/monitor generic PC.icc");
  g_film = new TNProfileObject(TNV_DATA_DIR "/Orv_000.icc");
  TNSetShmCalculatorMakerForTesting(&MakeFixedCalculator);
  for (const auto& c : kCacheTrees) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!TNTreeTextToBytes(c.text, bytes, error)) std::abort();
    WriteInput(c.tree, bytes.data(), bytes.size());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Past the header and the cache names the text form is hex lines of the
  // node data, the same code for every line: the first kilobytes reach all
  // of it, and converting a whole 200 KB tree both ways would take most of
  // the time an input gets.
  const std::vector<std::uint8_t> bytes(data, data + std::min<std::size_t>(size, kTextBytes));
  std::string text, error;
  if (TNTreeBytesToText(bytes, text, error)) {
    std::vector<std::uint8_t> again;
    if (!TNTreeTextToBytes(text, again, error) || again != bytes) std::abort();
  }

  const std::string path = std::string(kToolbox) + "t0000000.tre";
  const std::string saved = std::string(kToolbox) + "saved.tre";
  WriteInput(path, data, size);
  const std::int32_t live = TNObject::LiveCount;
  TNTree* tree = nullptr;
  try {
    tree = new TNTree(g_monitor, g_film, nullptr, nullptr);
    tree->ReadFile(path.c_str());
    tree->Prepare();
    tree->SaveData(saved.c_str(), 1);
    TNObject::Destroy(tree);
    tree = new TNTree(g_monitor, g_film, nullptr, nullptr);
    tree->ReadFile(saved.c_str());
  } catch (const TNException&) {
  }
  TNObject::DestroyQuietly(tree);
  ReadAsShmCaches(data, size);
  if (TNObject::LiveCount != live) std::abort();
  return 0;
}
