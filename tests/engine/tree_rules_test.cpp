// The installed processing trees keep the task frame: every compiled tree
// (the build's data folder) is checked against the rules, a tree whose node
// kinds all exist is loaded, and damaged copies of tree 9 are caught.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../foundation/data_root_fixture.h"
#include "engine/tn_tree.h"
#include "engine/tn_treetext.h"
#include "tree_rules.h"

namespace {

// Builds the name from the index zero-padded to two digits, so index 9 gives TNV_DATA_DIR +
// "/t0000009.tre" and index 12 gives "/t0000012.tre".
std::string TreePath(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "/t00000%02d.tre", index);
  return std::string(TNV_DATA_DIR) + name;
}

// Reads the whole file as raw bytes; the binary mode keeps every byte as it is on disk.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of an installed tree; false for a placeholder.
bool TreeText(int index, std::string& text) {
  // The conversion's error text is dropped, so callers only learn whether the bytes converted.
  std::string error;
  return TNTreeBytesToText(ReadAll(TreePath(index)), text, error);
}

// Each line gets its own trailing newline, so an empty list joins to "" and a failure message
// shows one broken rule per line.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; a placeholder tree 9 yields empty text, and each later Replaced call then records its own
// failure.
std::string Tree9() {
  std::string text;
  EXPECT_TRUE(TreeText(9, text)) << "tree 9 is a placeholder";
  return text;
}

// Only the first occurrence of `from` is replaced. When it is absent, a failure naming it is
// recorded and the text comes back unchanged, so the copy would not be damaged at all. An empty
// `to` deletes the matched text but keeps its line break.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Placeholders are skipped. `real` makes the test fail when the data folder holds no real tree,
// instead of passing with nothing checked.
TEST(TreeRules, EveryCompiledTaskTreeKeepsTheFrame) {
  int real = 0;
  for (int i = 0; i <= 12; ++i) {
    std::string text;
    if (!TreeText(i, text)) continue;
    ++real;
    // The trace is set after the skip, so only real trees get a label.
    SCOPED_TRACE("tree " + std::to_string(i));
    RuleTree tree;
    std::string error;
    ASSERT_TRUE(ParseRuleTree(text, tree, error)) << error;
    // Trees 10 and 12 have their own checkers; every other tree index goes to CheckTaskTree with
    // that index.
    const std::vector<std::string> broken =
        i == 10 ? CheckBalanceTree(tree) : i == 12 ? CheckShiftTree(tree) : CheckTaskTree(tree, i);
    EXPECT_EQ(broken, std::vector<std::string>{}) << Joined(broken);
  }
  EXPECT_GE(real, 1) << "no compiled tree in " << TNV_DATA_DIR;
}

// One damaged copy: `what` labels the trace, `from` and `to` are the replacement, and `rule` is
// the text the checker's report must contain, such as "rule 2:".
struct BrokenCopy {
  const char* what;
  std::string from, to;
  const char* rule;
};

// Each copy of `good` with one replacement (then `also`, when given) breaks
// the rule it names.
void ExpectCaught(const std::string& good, const std::vector<BrokenCopy>& cases,
                  const std::function<std::vector<std::string>(const RuleTree&)>& check,
                  const std::function<std::string(const std::string&)>& also = nullptr) {
  // Each case starts again from the untouched `good` text, so the damage never piles up. The copy
  // must still parse, so the failure comes from the checker and not the parser; a failed ASSERT
  // ends the whole loop.
  for (const BrokenCopy& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = Replaced(good, c.from, c.to);
    if (also) text = also(text);
    RuleTree tree;
    std::string error;
    ASSERT_TRUE(ParseRuleTree(text, tree, error)) << error;
    // The match is by substring, so other broken rules may also be reported. "rule 1:" would also
    // be found inside "shift rule 1:", but not inside "rule 10:".
    const std::string found = Joined(check(tree));
    EXPECT_NE(found.find(c.rule), std::string::npos) << found;
  }
}

TEST(TreeRules, DamagedCopiesOfTree9AreCaught) {
  // In these cases, replacing a text with itself plus "\nmode 0" inserts a link line just before
  // the mode line. An empty `to` removes a link.
  const std::string good = Tree9();
  ExpectCaught(good, {
      {"input node kept", "node 1 pass", "node 1 orient", "rule 1:"},
      {"output node kept", "node 12 pass", "node 12 resize", "rule 1:"},
      {"node 1 read", "link 2:0x8041 -> 4:0x803d", "link 1:0x8041 -> 4:0x803d", "rule 2:"},
      {"chain cut", "link 8:0x8041 -> 9:0x803d", "", "rule 2:"},
      {"no crop binding", "link 0:0x8059 -> 2:0x8059", "", "rule 3:"},
      {"second layout node", "node 8 resize", "node 8 layout", "rule 4:"},
      {"print record unbound", "link 0:0x8039 -> 3:0x8039", "", "rule 4:"},
      {"resolution bound in the file", "mode 0", "link 0:0x805c -> 3:0x805c\nmode 0", "rule 4:"},
      {"fit before rotation", "link 3:0x8028 -> 8:0x8028\nlink 8:0x8041 -> 9:0x803d\nlink 3:0x805f -> 9:0x8028",
       "link 3:0x805f -> 8:0x8028\nlink 8:0x8041 -> 9:0x803d\nlink 3:0x8028 -> 9:0x8028", "rule 5:"},
      {"pass node in the chain", "node 7 resize", "node 7 pass", "rule 6:"},
      {"kind 17", "node 7 resize", "node 7 17", "rule 6:"},
      {"colour map in tree 9", "node 7 resize", "node 7 colmap", "rule 7:"},
      {"node data", "mode 0", "mode 1", "rule 9:"},
      {"morph in tree 9", "node 10 medianlum", "node 10 morph", "rule 10:"},
  }, [](const RuleTree& t) { return CheckTaskTree(t, 9); });
}

// Tree 7 holds the calculating nodes: its cache entry and the SHM
// matrices' one consumer.
TEST(TreeRules, DamagedCopiesOfTree7AreCaught) {
  std::string good;
  ASSERT_TRUE(TreeText(7, good)) << "tree 7 is a placeholder";
  // The `also` step runs after every replacement, including the cache case, so both copies carry
  // the extra binding.
  ExpectCaught(good, {
      {"cache on the balance node", "cache 11 ", "cache 10 ", "rule 9:"},
      {"matrices to a convolution too", "node 15 idct8", "node 15 convolve", "rule 7:"},
  }, [](const RuleTree& t) { return CheckTaskTree(t, 7); },
  // The extra binding only matters where node 15 is a convolution.
  [](const std::string& text) { return Replaced(text, "mode 2", "link 11:0x8050 -> 15:0x8050\nmode 2"); });
}

TEST(TreeRules, DamagedCopiesOfTree10AreCaught) {
  std::string good;
  ASSERT_TRUE(TreeText(10, good)) << "tree 10 is a placeholder";
  ExpectCaught(good, {
      {"output node kept", "node 7 pass", "node 7 orient", "rule 1:"},
      {"balance second to last", "node 6 colmap", "node 6 balance", "rule 2:"},
      {"a layout node", "node 2 orient", "node 2 layout", "tree 10:"},
      {"node 3 to the device", "link 0:0x8067 -> 3:0x8066", "link 0:0x8068 -> 3:0x8066", "tree 10:"},
      {"no balance node", "node 5 balance", "node 5 orient", "tree 10:"},
      {"balance off the density", "link 4:0x8041 -> 5:0x803d", "link 2:0x8041 -> 5:0x803d", "tree 10:"},
      {"pass node inside", "node 4 scale", "node 4 pass", "rule 6:"},
  }, CheckBalanceTree);
}

TEST(TreeRules, DamagedCopiesOfTree12AreCaught) {
  std::string good;
  ASSERT_TRUE(TreeText(12, good)) << "tree 12 is a placeholder";
  ExpectCaught(good, {
      {"input node kept", "node 1 pass", "node 1 colmap", "shift rule 1:"},
      {"node 1 bound in the file", "mode 0", "link 1:0x8041 -> 2:0x803d\nmode 0", "shift rule 2:"},
      {"a layout node", "node 4 morph", "node 4 layout", "shift rule 3:"},
      {"an output placeholder", "node 6 balance", "node 6 balance\nnode 7 pass", "shift rule 3:"},
      {"balance not last", "node 6 balance", "node 6 balance\nnode 7 scale", "shift rule 4:"},
      {"chain cut", "link 3:0x8041 -> 4:0x803d", "", "shift rule 4:"},
      {"no density", "link 0:0x8067 -> 3:0x8066", "link 0:0x8068 -> 3:0x8066", "shift rule 5:"},
      {"morph unbound", "link 0:0x8074 -> 4:0x8074", "", "shift rule 6:"},
      {"kind 17", "node 5 scale", "node 5 17", "shift rule 7:"},
      {"node data", "mode 0", "mode 1", "shift rule 7:"},
      {"whole picture converted", "link 0:0x807e -> 2:0x807e", "", "shift rule 8:"},
      {"sampling drops channels", "link 0:0x8054 -> 2:0x8054", "", "shift rule 8:"},
  }, CheckShiftTree);
}

// Uses the data-root fixture, because opening a tree file goes through the data folders.
class TreeLoad : public DataRootTest {};

// A tree whose node kinds all exist loads; the others wait for their nodes.
TEST_F(TreeLoad, RealTreesWithExistingKindsLoad) {
  for (int i = 0; i <= 12; ++i) {
    std::string text;
    if (!TreeText(i, text)) continue;
    SCOPED_TRACE("tree " + std::to_string(i));
    RuleTree rules;
    std::string error;
    ASSERT_TRUE(ParseRuleTree(text, rules, error));
    bool allExist = true;
    // A throwaway tree with no profiles only probes each kind with AddNode. Any TNException marks
    // a kind as missing, and the remaining kinds are still tried.
    TNTree* probe = new TNTree(nullptr, nullptr, nullptr, nullptr);
    for (int k : rules.kinds) {
      try {
        probe->AddNode(k, 1);
      } catch (const TNException&) {
        allExist = false;
      }
    }
    TNObject::DestroyQuietly(probe);
    if (!allExist) continue;
    // OpenTreeFile takes a writable buffer and its size; the alternative-name test elsewhere shows
    // it can write the opened name back into the buffer.
    char path[268];
    std::snprintf(path, sizeof path, "%s", TreePath(i).c_str());
    TNTree* tree = nullptr;
    EXPECT_NO_THROW(tree = OpenTreeFile(path, sizeof path, nullptr, nullptr, nullptr, nullptr));
    if (tree) {
      // The rule tree's kinds are compared by count, so the parser must list one kind per node,
      // repeats included.
      EXPECT_EQ(tree->NodeCount(), rules.kinds.size());
    }
    TNObject::DestroyQuietly(tree);
  }
}
