/*
 * Caches the three results of a colour transform per masked 8-bit RGB sample in a table of
 * 32-byte, five-way buckets aligned to 32 bytes. A bucket is chosen from blue and a 16-bit
 * red-green key, and only the key is stored in it. Lookup serves hits from the table and advances
 * the bucket's LRU state. It queues each miss with its masked input, bucket pointer and pixel
 * position. The caller runs the transform over the miss input rows, and InsertMisses then writes
 * those outputs to their pixels and into each queued bucket's least recently used way. AllocBatch
 * must come before either call.
 */
#include "colour/tn_colorcache.h"

#include <cstring>

#include "colour/tn_colour_settings.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_rowarray.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bucket layout: five 16-bit keys, a byte of filled-way flags, the LRU
// state, five 32-bit packed results.
constexpr std::size_t kKeys = 0;
// The ten key bytes are followed by one filled byte (bit w for way w) and one LRU state byte
// (0..119). Twenty result bytes come last, 32 bytes in all.
constexpr std::size_t kFilled = 10;
constexpr std::size_t kState = 11;
constexpr std::size_t kResults = 12;

// Empty ways of buckets 0 to 255 hold this key; key 0 always lands there.
constexpr std::uint16_t kEmptyLowKey = 0x8000;
// Key 0 hashes to byte offset b << 5 for blue b up to 255, which is bucket b, so zeroed empty ways
// elsewhere cannot match it. These 256 buckets get 0x8000 instead, and the filled byte tells a
// stored 0x8000 from an empty way.
constexpr std::uint32_t kLowBuckets = 256;

// The 120 orders of five ways, most recently used first, in lexicographic
// order, and the two tables of the replacement rule derived from them.
struct LruTables {
  // next[s][w] is the state reached from state s when way w is used, and victim[s] is the last way
  // of order s. State 0 is the order 0,1,2,3,4, which is the state of a zeroed bucket.
  std::uint8_t next[TNColorCache::kStates][TNColorCache::kWays] = {};
  std::uint8_t victim[TNColorCache::kStates] = {};

  // Lehmer rank of a permutation of five: for each position, count how many later entries are
  // smaller, weighted 24, 6, 2, 1, 1. Example: 2,0,1,3,4 has two smaller entries after the 2 and
  // none elsewhere, so its rank is 48.
  static constexpr std::uint32_t Rank(const std::uint8_t* p) {
    constexpr std::uint32_t kFact[5] = {24, 6, 2, 1, 1};
    std::uint32_t rank = 0;
    for (int i = 0; i < 5; ++i) {
      std::uint32_t smaller = 0;
      for (int j = i + 1; j < 5; ++j) smaller += p[j] < p[i] ? 1 : 0;
      rank += smaller * kFact[i];
    }
    return rank;
  }

  // Walks the 120 orders in lexicographic sequence, so the loop counter equals each order's rank.
  // For each way it moves that way to the front and records the rank of the result. From state 0,
  // using way 2 gives 2,0,1,3,4, so next[0][2] is 48, and victim[0] is way 4.
  constexpr LruTables() {
    std::uint8_t order[5] = {0, 1, 2, 3, 4};
    for (std::uint32_t state = 0; state < TNColorCache::kStates; ++state) {
      victim[state] = order[4];
      for (std::uint8_t w = 0; w < 5; ++w) {
        std::uint8_t moved[5] = {w, 0, 0, 0, 0};
        int k = 1;
        for (int i = 0; i < 5; ++i)
          if (order[i] != w) moved[k++] = order[i];
        next[state][w] = static_cast<std::uint8_t>(Rank(moved));
      }
      // Next order in lexicographic sequence.
      int i = 3;
      while (i >= 0 && order[i] > order[i + 1]) --i;
      // The last order, 4,3,2,1,0, is state 119 and has no successor.
      if (i < 0) break;
      int j = 4;
      while (order[j] < order[i]) --j;
      std::uint8_t t = order[i];
      order[i] = order[j];
      order[j] = t;
      for (int a = i + 1, b = 4; a < b; ++a, --b) {
        t = order[a];
        order[a] = order[b];
        order[b] = t;
      }
    }
  }
};

constexpr LruTables kLru;

[[maybe_unused]] inline std::uint16_t KeyAt(const std::uint8_t* bucket, std::uint32_t way) {
  std::uint16_t key;
  std::memcpy(&key, bucket + kKeys + 2 * way, 2);
  return key;
}

// Way w's packed result sits at byte 12 + 4w, read in host byte order.
inline std::uint32_t ResultAt(const std::uint8_t* bucket, std::uint32_t way) {
  std::uint32_t r;
  std::memcpy(&r, bucket + kResults + 4 * way, 4);
  return r;
}

// Bit w set for every way whose key equals `key`.
inline std::uint32_t MatchingWays(const std::uint8_t* bucket, std::uint16_t key) {
#if defined(__SSE2__)
  // The aligned 16-byte load fits because the table is 32-aligned and buckets start at multiples
  // of 32. It also covers the filled, state and first result bytes, whose lanes are discarded
  // below.
  const __m128i keys = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket));
  const std::uint32_t bytes = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi16(keys, _mm_set1_epi16(static_cast<short>(key)))));
  // One bit per way: the even byte flags of the first ten bytes.
  std::uint32_t ways = 0;
  // cmpeq sets two mask bits per 16-bit lane, and bit 2w stands for way w. Example: matches in
  // ways 1 and 3 set bits 2, 3, 6 and 7, giving ways 0b1010.
  for (std::uint32_t w = 0; w < TNColorCache::kWays; ++w) ways |= ((bytes >> (2 * w)) & 1u) << w;
  return ways;
#else
  std::uint32_t ways = 0;
  for (std::uint32_t w = 0; w < TNColorCache::kWays; ++w) ways |= std::uint32_t(KeyAt(bucket, w) == key) << w;
  return ways;
#endif
}

// Returns the lowest matching way. Callers pass a nonzero set, since ctz of 0 is undefined.
inline std::uint32_t FirstWay(std::uint32_t ways) { return static_cast<std::uint32_t>(__builtin_ctz(ways)); }

}  // namespace

std::uint8_t TNColorCache::NextState(std::uint32_t state, std::uint32_t way) {
  return kLru.next[state % kStates][way % kWays];
}

std::uint8_t TNColorCache::Victim(std::uint32_t state) { return kLru.victim[state % kStates]; }

// The table is allocated zeroed with 31 spare bytes, and its start is rounded up to 32. indexMask_
// keeps bucket offsets multiples of 32 below 2^n: for n = 16 it is 65504. The marker loop writes
// the first 8192 bytes, so n must be at least 13.
TNColorCache::TNColorCache() {
  const std::int32_t n = TNGetColorCacheSizeExponent();
  const std::uint32_t bytes = 1u << n;
  tableBlock_ = TNPoolAlloc(TNMainPool, std::size_t{bytes} + 31, TN_ZERO);
  table_ = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(tableBlock_) + 31) & ~std::uintptr_t{31});
  indexMask_ = bytes - kBucketSize;
  for (std::uint32_t b = 0; b < kLowBuckets; ++b)
    for (std::uint32_t w = 0; w < kWays; ++w) std::memcpy(table_ + b * kBucketSize + 2 * w, &kEmptyLowKey, 2);
}

TNColorCache::~TNColorCache() { Release(); }

void TNColorCache::Release() noexcept {
  FreeBatch();
  TNFreeAndNull(tableBlock_);
  table_ = nullptr;
}

// Zero capacity makes Lookup and InsertMisses throw until AllocBatch runs again.
void TNColorCache::FreeBatch() noexcept {
  TNFreeAndNull(missPositions_);
  TNFreeAndNull(missBuckets_);
  TNFreeRowArrayAndNull(missIn_);
  TNFreeRowArrayAndNull(missOut_);
  for (int c = 0; c < 3; ++c) inEntries_[c] = outEntries_[c] = nullptr;
  capacity_ = 0;
  missCount_ = 0;
}

void TNColorCache::AllocBatch(std::int32_t rowLength) {
  if (rowLength < 1) TNThrow(TN_VALUE_RANGE);
  FreeBatch();
  const std::size_t n = static_cast<std::size_t>(rowLength);
  // Miss rows are rounded up to a multiple of 4: a row length of 10 gives 12.
  const std::size_t rounded = (n + 3) & ~std::size_t{3};
  try {
    missPositions_ = static_cast<std::uint32_t*>(TNPoolAlloc(TNMainPool, n * sizeof(std::uint32_t)));
    missBuckets_ = static_cast<std::uint8_t**>(TNPoolAlloc(TNMainPool, n * sizeof(std::uint8_t*)));
    missIn_ = TNAllocRowArrayOf<std::uint8_t>(rounded, 3);
    missOut_ = TNAllocRowArrayOf<std::uint16_t>(rounded, 3);
  } catch (...) {
    FreeBatch();
    throw;
  }
  // Each entry is the address of a channel's row pointer, so channel c's row 0 is missIn_[c] or
  // missOut_[c].
  for (int c = 0; c < 3; ++c) {
    inEntries_[c] = reinterpret_cast<TNChannelRows>(&missIn_[c]);
    outEntries_[c] = reinterpret_cast<TNChannelRows>(&missOut_[c]);
  }
  capacity_ = rowLength;
}

void TNColorCache::Lookup(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                          std::uint16_t* out0, std::uint16_t* out1, std::uint16_t* out2) {
  if (table_ == nullptr || capacity_ == 0) TNThrow(TN_NOT_SUPPORTED);
  // The mask drops bits of red and green from the key, and its low byte masks blue. Nearby colours
  // therefore share an entry, and the transform sees the masked values.
  const std::uint32_t mask = TNGetColorCacheMask() & 0xFFFF;
  const std::uint32_t blueMask = mask & 0xFF;
  std::uint8_t* const inR = missIn_[0];
  std::uint8_t* const inG = missIn_[1];
  std::uint8_t* const inB = missIn_[2];
  std::int32_t misses = 0;
  for (std::int32_t i = 0; i < capacity_; ++i) {
    const std::uint32_t key = ((std::uint32_t(red[i]) << 8) | green[i]) & mask;
    const std::uint32_t b = blue[i] & blueMask;
    // The bucket offset is blue times 32 XOR key times 529, cut to the table. With a 2^16-byte
    // table, red 1, green 2 and blue 3 give key 258, and (96 ^ 136482) & 65504 = 5440, which is
    // bucket 170.
    std::uint8_t* bucket = table_ + (((b << 5) ^ (key * 529u)) & indexMask_);
    std::uint32_t ways = MatchingWays(bucket, static_cast<std::uint16_t>(key));
    // In the first 256 buckets 0x8000 is also the empty marker: only filled
    // ways count there.
    if (key == kEmptyLowKey) ways &= bucket[kFilled];
    if (ways != 0) {
      const std::uint32_t w = FirstWay(ways);
      bucket[kState] = kLru.next[bucket[kState]][w];
      const std::uint32_t r = ResultAt(bucket, w);
      // Bits 0-11 hold the first value. Bits 22-31 and 12-21 hold bits 2-11 of the second and
      // third. The arithmetic shifts copy bit 11 into bits 12-15: packed 0xF8400000 gives a second
      // value of 0xFF84.
      out0[i] = static_cast<std::uint16_t>(r & 0xFFF);
      out1[i] = static_cast<std::uint16_t>((static_cast<std::int32_t>(r) >> 20) & 0xFFFC);
      out2[i] = static_cast<std::uint16_t>((static_cast<std::int32_t>(r << 10) >> 20) & 0xFFFC);
    } else {
      inR[misses] = static_cast<std::uint8_t>(key >> 8);
      inG[misses] = static_cast<std::uint8_t>(key);
      inB[misses] = static_cast<std::uint8_t>(b);
      missBuckets_[misses] = bucket;
      missPositions_[misses] = static_cast<std::uint32_t>(i);
      ++misses;
    }
  }
  missCount_ = misses;
}

void TNColorCache::InsertMisses(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                                std::uint16_t* out0, std::uint16_t* out1, std::uint16_t* out2) {
  if (table_ == nullptr || capacity_ == 0) TNThrow(TN_NOT_SUPPORTED);
  const std::uint32_t mask = TNGetColorCacheMask() & 0xFFFF;
  const std::uint16_t* c0s = missOut_[0];
  const std::uint16_t* c1s = missOut_[1];
  const std::uint16_t* c2s = missOut_[2];
  for (std::int32_t j = 0; j < missCount_; ++j) {
    const std::uint32_t p = missPositions_[j];
    const std::uint32_t c0 = c0s[j];
    // The packed form has no room for bits 0 and 1 of the second and third values, so the pixel
    // gets them cleared too.
    const std::uint32_t c1 = c1s[j] & 0xFFFCu;
    const std::uint32_t c2 = c2s[j] & 0xFFFCu;
    out0[p] = static_cast<std::uint16_t>(c0);
    out1[p] = static_cast<std::uint16_t>(c1);
    out2[p] = static_cast<std::uint16_t>(c2);
    std::uint8_t* bucket = missBuckets_[j];
    // The least recently used way is overwritten, filled or not. Two misses of one row in the same
    // bucket take different ways, because each insert advances the state.
    const std::uint32_t v = kLru.victim[bucket[kState]];
    // The key is recomputed from the input row at pixel p, so the same row must be passed as to
    // Lookup.
    const std::uint16_t key = static_cast<std::uint16_t>(((std::uint32_t(red[p]) << 8) | green[p]) & mask);
    // Only bits 2-11 of c2 go to bits 12-21. c1's bits 0 and 1 are already clear, so its shift to
    // bits 20-31 does not overlap them.
    const std::uint32_t packed = (c1 << 20) | ((c2 & 0xFFC) << 10) | (c0 & 0xFFF);
    std::memcpy(bucket + kKeys + 2 * v, &key, 2);
    std::memcpy(bucket + kResults + 4 * v, &packed, 4);
    bucket[kFilled] = static_cast<std::uint8_t>(bucket[kFilled] | (1u << v));
    bucket[kState] = kLru.next[bucket[kState]][v];
  }
}
