// The colour-balance handle: tree 10 loaded with one profile, turning single
// colours into two balance values. The exports (TNColorBalanceCreate,
// TNColorBalanceRemove, TNBalanceColor) find handles among the live ones,
// never by trusting a caller's pointer.
#pragma once

#include <cstddef>
#include <cstdint>

class TNTree;

constexpr std::uint32_t kTNColorBalanceMagic = 32364;  // 0x7E6C while the handle is valid

// A block of TNMainPool; the tree pointer is pointer-sized in our build.
struct TNColorBalance {
  std::uint32_t magic;
  TNTree* tree;     // owned
  char path[256];   // Toolbox folder + "t0000010.tre"
};
static_assert(offsetof(TNColorBalance, tree) == 8, "magic, then the pointer-aligned tree");
static_assert(offsetof(TNColorBalance, path) == 16, "the path follows the tree");
static_assert(sizeof(TNColorBalance) == 272, "264 bytes with an 8-byte pointer and its alignment");
