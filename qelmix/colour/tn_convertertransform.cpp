/*
 * Converts 16-bit samples between density codes, XYZ and L*a*b* in one of six fixed kinds.
 * Construction checks the descriptor, kind and parameters, builds the density model and fills the
 * tables. Kinds 1 and 4 get code tables from density codes to X, Y, Z or F values, and kinds 2 and
 * 5 get three 65536-entry input tables from XYZ samples to density codes. RunChannels and RunPlain
 * both reach RunRows, which picks a loop for each row by kind, with SSE2 or AVX2 loops ahead of
 * scalar tails. Write and Read carry a 112-byte block plus delta-coded tables. SplitTables moves
 * kind 2's input tables into a curve transform placed ahead of the converter.
 */
#include "colour/tn_convertertransform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "colour/tn_curvetransform.h"
#include "colour/tn_transformsequence.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_delta.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only marks the AVX2 routines for compiling; they carry their own target attribute, and RunRows
// still asks TNHasAvx2 before calling them.
#define TN_CONVERTER_AVX2 1
#endif

namespace {

// One entry for every 16-bit sample value, so any uint16 sample indexes an input table directly.
constexpr std::uint32_t kInputEntries = 65536;
// First code of each code table: kind 1's X, Y and Z, kind 4's F.
constexpr std::int32_t kXFirst = -1365, kXLast = 5460;
constexpr std::int32_t kYFirst = 0, kYLast = 4095;
constexpr std::int32_t kZFirst = -4094, kZLast = 8189;
// There are 6826 X entries; with 4096 Y and 12284 Z entries they add up to kCodeEntries1 = 23206.
// The Z range alone gives kCodeEntries4 = 12284, which is why kind 4's single F table uses the Z
// bounds.
constexpr std::size_t kXCount = kXLast - kXFirst + 1;
constexpr std::size_t kYCount = kYLast - kYFirst + 1;
constexpr double kCodeToX = 0.0010034333333333333;  // 0.30103 / 300
constexpr double kWhiteX = 0.9642, kWhiteZ = 0.8249;
constexpr double kXYZScale = 32767.99152;
// The density model is encoded from the start of the block, the kind at 88, the split byte at 92,
// the table side at 96 and the offset float bits at 100 and 104; Write leaves every other byte
// zero.
constexpr std::size_t kBlockBytes = 112;  // model, kind, split, side, offsets

// Read sends each validation failure here, so every damaged stream reports TN_SHORT_READ with
// TN_DETAIL_MAGIC and a label that names the field.
[[noreturn]] void ThrowDamaged(const char* what) { TNThrowStatus(TN_SHORT_READ, TN_DETAIL_MAGIC, what); }

// Truncation toward zero held to the 32-bit range; NaN counts as 0.
std::int32_t TruncSaturated(double v) {
  if (std::isnan(v)) return 0;
  // These tests come before the cast because converting a double outside the int32 range is
  // undefined; for example an offset of 1e7 times 2048 gives INT_MAX.
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<std::int32_t>(v);
}

// Takes a 64-bit value so that sums such as c1 + addA are clamped without first overflowing 32
// bits.
inline std::int32_t Clamp(std::int64_t v, std::int32_t lo, std::int32_t hi) {
  return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

double LabF(double t) { return t >= 0.008856 ? std::pow(t, 0.3333333) : 7.787 * t + 0.137931; }

double LabFInverse(double f) {
  // Capping at 1 keeps the result at or below 1, so after scaling by kXYZScale it stays under
  // 32768.
  f = std::min(f, 1.0);
  // Any f below the linear branch's zero point returns 0, so the linear formula never yields a
  // negative value for the unsigned casts.
  if (f < 0.137931) return 0;
  const double cube = f * f * f;
  return cube > 0.008856 ? cube : (f - 0.137931) / 7.787;
}

// These are the kinds whose constructor needs density parameters and whose stream model must pass
// TNDensityModelUsable.
bool UsesModel(std::int32_t kind) { return kind == 1 || kind == 2 || kind == 4 || kind == 5; }
bool UsesSaturation(std::int32_t kind) { return kind == 1 || kind == 4; }

// The code tables index up to two saturations' worth of colour difference.
bool SaturationUsable(double s) { return s >= 0.0 && s <= 2.0; }

// The decoded density codes of one sample (kinds 1 and 4).
struct Decoder {
  // addA and addB are the fixed offsets plus the colour-balance shifts. dS and eS are the
  // saturation in 1/65536 units, divided by 3 for the first difference.
  std::int64_t addA, addB, shift1;
  std::int32_t dS, eS;

  inline void Decode(std::int32_t c0, std::int32_t c1, std::int32_t c2, std::int32_t& dx, std::int32_t& dy,
                     std::int32_t& dz) const {
    // Clamping the differences to +-2047 before the multiply is what bounds dx and dz to the
    // code-table ranges.
    const std::int32_t a = Clamp(c1 + addA, -2047, 2047);
    const std::int32_t b = Clamp(c2 + addB, -2047, 2047);
    dy = Clamp(c0 + shift1, 0, 4095);
    // At saturation 2, dS = 43691, and a = 2047 gives (43691 * 2047) >> 16 = 1364 while a = -2047
    // gives -1365, because the shift floors. So dx stays within -1365..5459, and the same bound
    // with eS = 131072 keeps dz within -4094..8189.
    dx = dy + ((dS * a) >> 16);
    dz = dy - ((eS * b) >> 16);
  }
};

// fx, fy and fz are entries of the F table. The three results map them to 16-bit L, a and b codes
// with integer arithmetic.
inline void KindFourOutputs(std::int32_t fx, std::int32_t fy, std::int32_t fz, std::uint16_t& l, std::uint16_t& a,
                            std::uint16_t& b) {
  // fy x 151450 needs more than 32 bits.
  l = fy > 4519 ? static_cast<std::uint16_t>((std::int64_t{fy} * 151450 - 684554000) >> 16) : 0;
  const std::int32_t p = fx - fy;
  // At p = 0 the result is (8389 * 125) >> 5 = 32769, and at p = 8388 it is 2097125 >> 5 = 65535,
  // so only p at or above 8389 needs the explicit cap.
  a = p < -8389 ? 0 : p >= 8389 ? 65535 : static_cast<std::uint16_t>(((p + 8389) * 125) >> 5);
  const std::int32_t q = fy - fz;
  // At q = 0 the result is 524300 >> 4 = 32768, and at q = 20971 it is 1048575 >> 4 = 65535.
  b = q < -20972 ? 0 : q >= 20972 ? 65535 : static_cast<std::uint16_t>((q * 25 + 524300) >> 4);
}

// A zero luminance code zeroes both differences whatever dx and dz hold; the SIMD copy below
// reproduces this with a lane mask.
inline void DensityOutputs(std::int32_t dx, std::int32_t dy, std::int32_t dz, std::int16_t* o0, std::int16_t* o1,
                           std::int16_t* o2) {
  *o0 = static_cast<std::int16_t>(dy);
  *o1 = dy == 0 ? 0 : static_cast<std::int16_t>(Clamp(3 * (dx - dy), -2047, 2047));
  *o2 = dy == 0 ? 0 : static_cast<std::int16_t>(Clamp(dy - dz, -2047, 2047));
}

// Samples handled per block of the density kinds.
constexpr std::int32_t kChunk = 256;

#if defined(__SSE2__)

// Adds a 32-bit constant to eight signed 16-bit samples, saturating the sums
// to 16 bits.
inline __m128i AddWide(__m128i v, __m128i add) {
  // Interleaving v with itself and shifting each 32-bit lane right by 16 sign-extends the samples.
  // packs_epi32 then saturates the sums to 16 bits, and the later clamps to +-2047 or 0..4095
  // bring the values back into range.
  const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
  const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
  return _mm_packs_epi32(_mm_add_epi32(lo, add), _mm_add_epi32(hi, add));
}

// Decodes the first multiple-of-8 samples of n into density codes; answers
// how many. The limits are exact (an addend beyond +-40000 limits every
// sample alike); dS and eS are carried with 15 bits, as dS / 2 and eS / 4.
std::int32_t DecodeSimd(const std::int16_t* s0, const std::int16_t* s1, const std::int16_t* s2, std::int32_t n,
                        const Decoder& dec, std::int16_t* dx, std::int16_t* dy, std::int16_t* dz) {
  // Samples are -32768..32767, so an addend held to +-40000 already drives every sum past the
  // later clamps. For example, addA = 1000000 held to 40000 still gives sums of at least 7232,
  // which clamp to 2047 either way, and the sum fits in 32 bits.
  const auto held = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -40000, 40000)); };
  const __m128i addA = _mm_set1_epi32(held(dec.addA)), addB = _mm_set1_epi32(held(dec.addB));
  const __m128i shift1 = _mm_set1_epi32(held(dec.shift1));
  // dS is at most 43691, so dS >> 1 fits a signed 16-bit lane. The multiply uses a shifted left by
  // 1, at most 4094, to scale it back.
  const __m128i dS = _mm_set1_epi16(static_cast<short>(dec.dS >> 1));
  // eS reaches 131072 at saturation 2, and 131072 >> 2 = 32768 does not fit a signed lane, hence
  // the cap at 32767. b shifted left by 2 is at most 8188.
  const __m128i eS = _mm_set1_epi16(static_cast<short>(std::min(dec.eS >> 2, 32767)));
  const __m128i lo = _mm_set1_epi16(-2047), hi = _mm_set1_epi16(2047), top = _mm_set1_epi16(4095);
  const __m128i zero = _mm_setzero_si128();
  // For n = 100 this handles 96 samples, and the caller's scalar loop finishes the last 4.
  const std::int32_t end = n & ~7;
  for (std::int32_t x = 0; x < end; x += 8) {
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + x));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + x));
    const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + x));
    const __m128i a = _mm_min_epi16(_mm_max_epi16(AddWide(c1, addA), lo), hi);
    const __m128i b = _mm_min_epi16(_mm_max_epi16(AddWide(c2, addB), lo), hi);
    const __m128i y = _mm_min_epi16(_mm_max_epi16(AddWide(c0, shift1), zero), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dy + x), y);
    // mulhi keeps the high 16 bits of each 32-bit product, which is the arithmetic >> 16 of the
    // scalar Decode.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dx + x), _mm_adds_epi16(y, _mm_mulhi_epi16(_mm_slli_epi16(a, 1), dS)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dz + x), _mm_subs_epi16(y, _mm_mulhi_epi16(_mm_slli_epi16(b, 2), eS)));
  }
  return end;
}

// Kind 2's outputs from codes 0..4095 for the first multiple-of-8 samples,
// exactly as the plain routine; answers how many.
std::int32_t DensityOutputsSimd(const std::int16_t* dx, const std::int16_t* dy, const std::int16_t* dz,
                                std::int32_t n, std::int16_t* o0, std::int16_t* o1, std::int16_t* o2) {
  const __m128i lo = _mm_set1_epi16(-2047), hi = _mm_set1_epi16(2047);
  const std::int32_t end = n & ~7;
  for (std::int32_t x = 0; x < end; x += 8) {
    const __m128i x8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dx + x));
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dy + x));
    const __m128i z8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dz + x));
    // All-ones in lanes whose luminance code is zero; the andnot stores below then write 0 there.
    const __m128i none = _mm_cmpeq_epi16(y8, _mm_setzero_si128());
    const __m128i d = _mm_subs_epi16(x8, y8);
    // Codes are 0..4095, so d is within +-4095 and d + d + d at most 12285, which the saturating
    // adds hold without clipping before the clamp.
    const __m128i d1 = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(_mm_adds_epi16(d, d), d), lo), hi);
    const __m128i d2 = _mm_min_epi16(_mm_max_epi16(_mm_subs_epi16(y8, z8), lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o0 + x), y8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o1 + x), _mm_andnot_si128(none, d1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o2 + x), _mm_andnot_si128(none, d2));
  }
  return end;
}

#endif  // __SSE2__

// L*a*b* samples back to XYZ (kinds 5 and 6).
inline void LabToXYZ(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint16_t& x, std::uint16_t& y,
                     std::uint16_t& z) {
  const double l = c0 * 0.0015318627450980392;
  const double a = c1 * 0.00390625 - 128, b = c2 * 0.00390625 - 128;
  const double fy = (l + 16) * 0.008620689655172414;
  const double fx = fy + a * 0.002, fz = fy - b * 0.005;
  // LabFInverse returns 0..1 and kWhiteX and kWhiteZ are below 1, so each product stays under
  // 32768 before the truncating cast.
  x = static_cast<std::uint16_t>(LabFInverse(fx) * kWhiteX * kXYZScale);
  y = static_cast<std::uint16_t>(LabFInverse(fy) * kXYZScale);
  z = static_cast<std::uint16_t>(LabFInverse(fz) * kWhiteZ * kXYZScale);
}

#if defined(TN_CONVERTER_AVX2)
// LabFInverse on four lanes, the same double operations in the same order.
__attribute__((target("avx2"))) inline __m256d LabFInverse4(__m256d f) {
  f = _mm256_min_pd(f, _mm256_set1_pd(1.0));
  const __m256d cube = _mm256_mul_pd(_mm256_mul_pd(f, f), f);
  const __m256d linear = _mm256_div_pd(_mm256_sub_pd(f, _mm256_set1_pd(0.137931)), _mm256_set1_pd(7.787));
  // Both branches are computed for every lane, and blendv takes the cube where it exceeds 0.008856
  // and the linear value elsewhere.
  const __m256d v = _mm256_blendv_pd(linear, cube, _mm256_cmp_pd(cube, _mm256_set1_pd(0.008856), _CMP_GT_OQ));
  // Clearing the lanes where f < 0.137931 stands for the early return of 0 in LabFInverse.
  return _mm256_andnot_pd(_mm256_cmp_pd(f, _mm256_set1_pd(0.137931), _CMP_LT_OQ), v);
}

// Loads only 8 bytes, four samples, zero-extended to 32 bits and then converted to doubles.
__attribute__((target("avx2"))) inline __m256d Lanes(const std::uint16_t* p) {
  return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

__attribute__((target("avx2"))) inline void Store4(std::uint16_t* p, __m256d v) {
  // Values lie in 0 .. 32767: truncation, then the low halves.
  const __m128i i = _mm256_cvttpd_epi32(v);
  // packus_epi32 saturates to 0..65535, and storel writes just the low 8 bytes, the four results.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(i, i));
}

// LabToXYZ four samples at a time; answers how many samples it did.
__attribute__((target("avx2"))) std::int32_t LabToXYZAvx2(const std::uint16_t* u0, const std::uint16_t* u1,
                                                          const std::uint16_t* u2, std::int32_t n, std::uint16_t* o0,
                                                          std::uint16_t* o1, std::uint16_t* o2) {
  std::int32_t x = 0;
  // Only whole groups of four are done here; RunRows finishes the rest with LabToXYZ.
  for (; x + 4 <= n; x += 4) {
    const __m256d l = _mm256_mul_pd(Lanes(u0 + x), _mm256_set1_pd(0.0015318627450980392));
    const __m256d a = _mm256_sub_pd(_mm256_mul_pd(Lanes(u1 + x), _mm256_set1_pd(0.00390625)), _mm256_set1_pd(128));
    const __m256d b = _mm256_sub_pd(_mm256_mul_pd(Lanes(u2 + x), _mm256_set1_pd(0.00390625)), _mm256_set1_pd(128));
    const __m256d fy = _mm256_mul_pd(_mm256_add_pd(l, _mm256_set1_pd(16)), _mm256_set1_pd(0.008620689655172414));
    const __m256d fx = _mm256_add_pd(fy, _mm256_mul_pd(a, _mm256_set1_pd(0.002)));
    const __m256d fz = _mm256_sub_pd(fy, _mm256_mul_pd(b, _mm256_set1_pd(0.005)));
    Store4(o0 + x, _mm256_mul_pd(_mm256_mul_pd(LabFInverse4(fx), _mm256_set1_pd(kWhiteX)), _mm256_set1_pd(kXYZScale)));
    Store4(o1 + x, _mm256_mul_pd(LabFInverse4(fy), _mm256_set1_pd(kXYZScale)));
    Store4(o2 + x, _mm256_mul_pd(_mm256_mul_pd(LabFInverse4(fz), _mm256_set1_pd(kWhiteZ)), _mm256_set1_pd(kXYZScale)));
  }
  return x;
}
#endif

}  // namespace

// The stream reader checks the descriptor with the body.
TNConverterTransform::TNConverterTransform(const TNTransformDesc* desc) : TNTransform(desc) {}

TNConverterTransform::TNConverterTransform(const TNTransformDesc* desc, std::int32_t kind,
                                           const TNDensityParams* params, float offsetA, float offsetB)
    : TNTransform(desc) {
  // The descriptor check runs on desc_, the copy kept by TNTransform, before any table is built.
  if (!TNDensitySidesUsable(desc_) || kind < 1 || kind > 6) TNThrow(TN_NOT_SUPPORTED);
  if (UsesModel(kind)) {
    if (params == nullptr) TNThrow(TN_NOT_SUPPORTED);
    if (UsesSaturation(kind) && !SaturationUsable(params->saturation)) TNThrow(TN_VALUE_RANGE);
    model_ = TNMakeDensityModel(*params, false);
  } else if (params != nullptr) {
    model_ = TNMakeDensityModel(*params, false);
  }
  kind_ = kind;
  // Unsplit kind 2 records table side 1; every other kind records 3, as does kind 2 after
  // SplitTables.
  tableSide_ = kind == kXYZToDensity ? 1 : 3;
  SetOffsetValues(offsetA, offsetB);
  // A constructor that throws runs no destructor, so tables already taken from the pool are
  // released here before the exception goes on.
  try {
    ComputeTables();
  } catch (...) {
    FreeTables();
    throw;
  }
}

TNConverterTransform::~TNConverterTransform() { FreeTables(); }

void TNConverterTransform::Dispose() { FreeTables(); }

// Called from the destructor, Dispose, Read and a failed constructor, so each table pointer must
// be null or a live TNMainPool block.
void TNConverterTransform::FreeTables() noexcept {
  for (auto*& t : inputTables_) TNFreeAndNull(t);
  TNFreeAndNull(codeTables_);
}

void TNConverterTransform::SetOffsetValues(float offsetA, float offsetB) noexcept {
  offsetA_ = offsetA;
  offsetB_ = offsetB;
  // The offsets are kept with 2048 steps per unit and truncated toward zero: 0.5 becomes 1024, and
  // -0.0003 becomes 0.
  offsetFixedA_ = TruncSaturated(double(offsetA) * 2048);
  offsetFixedB_ = TruncSaturated(double(offsetB) * 2048);
}

void TNConverterTransform::ComputeCodeTables(std::uint16_t* block) const {
  // Code 3000 maps to T(0), and each code step adds kCodeToX to the argument.
  const auto T = [this](std::int32_t code) { return model_.T((code - 3000) * kCodeToX); };
  // Rounds to 1/32768 steps with no clamp, so the values written depend on T staying within the
  // range that uint16 holds.
  const auto scaled = [](double v) { return static_cast<std::uint16_t>(v * 32768 + 0.5); };
  if (kind_ == kDensityToXYZ) {
    std::uint16_t* x = block;
    std::uint16_t* y = x + kXCount;
    std::uint16_t* z = y + kYCount;
    for (std::int32_t i = kXFirst; i <= kXLast; ++i) x[i - kXFirst] = scaled(T(i) * kWhiteX);
    for (std::int32_t i = kYFirst; i <= kYLast; ++i) y[i - kYFirst] = scaled(T(i));
    for (std::int32_t i = kZFirst; i <= kZLast; ++i) z[i - kZFirst] = scaled(T(i) * kWhiteZ);
  } else {
    // Kind 4 stores LabF of T over the Z code range, the single F table that RunRows indexes with
    // all three codes.
    for (std::int32_t i = kZFirst; i <= kZLast; ++i) block[i - kZFirst] = scaled(LabF(T(i)));
  }
}

void TNConverterTransform::ComputeTables() {
  if (kind_ == kDensityToXYZ || kind_ == kDensityToLab) {
    codeEntries_ = kind_ == kDensityToXYZ ? kCodeEntries1 : kCodeEntries4;
    // Times 2 because each entry is a uint16.
    codeTables_ = static_cast<std::uint16_t*>(TNPoolAlloc(TNMainPool, codeEntries_ * 2));
    ComputeCodeTables(codeTables_);
    return;
  }
  // Kinds 3 and 6 compute their outputs directly and get no tables.
  if (kind_ != kXYZToDensity && kind_ != kLabToDensity) return;
  const double steps[3] = {0.0000316502178, 0.000030518, 0.0000369939196};
  const double lowest = std::pow(10.0, -3.0103);
  for (int c = 0; c < 3; ++c) {
    auto* table = static_cast<std::int16_t*>(TNPoolAlloc(TNMainPool, kInputEntries * 2));
    inputTables_[c] = table;
    // Ratios to the white value, accumulated from -mid / half.
    const double step = steps[c] / model_.half;
    double e = -model_.mid / model_.half;
    // Most of the range lies beyond the clip, where every entry is the same:
    // a ratio equal to the one before takes its code.
    double previous = 0;
    std::int16_t code = 0;
    // Entry i holds the ratio -mid / half + i * step, built up by adding step once per entry.
    for (std::uint32_t i = 0; i < kInputEntries; ++i, e += step) {
      // Held just inside +-1, where InverseOfE is evaluated.
      const double clipped = std::clamp(e, -0.9999999999, 0.9999999999);
      if (i == 0 || clipped != previous) {
        const double v = std::clamp(std::pow(10.0, model_.InverseOfE(clipped)), lowest, 12.55);
        // v = 1 gives code 3000, the floor 10^-3.0103 gives 0 and the cap 12.55 gives 4095, so the
        // clamp to 0..4095 only guards against rounding.
        code = static_cast<std::int16_t>(Clamp(TruncSaturated(3000 + 996.5784141115503 * std::log10(v) + 0.5), 0, 4095));
        previous = clipped;
      }
      table[i] = code;
    }
  }
}

void TNConverterTransform::SetParams(double a, double b, double c) {
  // These shifts are not part of the stream; Read resets them to 0.
  shift1_ = TruncSaturated(a);
  shift2_ = TruncSaturated(b);
  shift3_ = TruncSaturated(c);
}

void TNConverterTransform::SetDensityParams(const TNDensityParams& params) {
  // After a split the code runs without the colour differences of kinds 1 and 4; here only those
  // two kinds, unsplit, are accepted.
  if (split_ || !UsesSaturation(kind_)) TNThrow(TN_NOT_SUPPORTED);
  if (!SaturationUsable(params.saturation)) TNThrow(TN_VALUE_RANGE);
  // Only A, B and G decide whether the tables are computed again; a change of saturation alone
  // costs no recompute.
  if (params.density1 != model_.A || params.density2 != model_.B || params.contrast != model_.G) {
    // If recomputing throws, the old model is put back; a failure in TNMakeDensityModel happens
    // before model_ is assigned and leaves it as it was.
    const TNDensityModel old = model_;
    model_ = TNMakeDensityModel(params, false);
    try {
      ComputeCodeTables(codeTables_);
    } catch (...) {
      model_ = old;
      throw;
    }
  }
  // Set only once the recompute has succeeded, so a throw leaves the old saturation in place.
  model_.S = params.saturation;
}

void TNConverterTransform::SetOffsets(float offsetA, float offsetB) {
  if (split_ || !UsesSaturation(kind_)) TNThrow(TN_NOT_SUPPORTED);
  SetOffsetValues(offsetA, offsetB);
}

void TNConverterTransform::Invert() { TNThrow(TN_NOT_SUPPORTED); }

void TNConverterTransform::RunChannels(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                       std::int32_t rowLength, std::int32_t inChannels, std::int32_t outChannels) {
  // Kind 0 marks a converter built empty for the stream reader and not yet read.
  if (kind_ == 0) TNThrow(TN_NOT_BUILT);
  // Only channels 0 to 2 are read and written; any further channels are left alone.
  if (inChannels < 3 || outChannels < 3) TNThrow(TN_CHANNELS);
  if (rowCount <= 0 || rowLength <= 0) return;
  // TNIsMMXActive decides whether the SIMD loops may run at all.
  RunRows(in, out, rowCount, rowLength, TNIsMMXActive());
}

// Unlike RunChannels this runs no channel-count check and never takes the SIMD loops.
void TNConverterTransform::RunPlain(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                    std::int32_t rowLength) const {
  if (kind_ == 0) TNThrow(TN_NOT_BUILT);
  if (rowCount <= 0 || rowLength <= 0) return;
  RunRows(in, out, rowCount, rowLength, false);
}

void TNConverterTransform::RunRows(const TNChannelRows* in, const TNChannelRows* out, std::int32_t rowCount,
                                   std::int32_t rowLength, bool simd) const {
  // Only the kinds that use the saturation have it checked; any other kind
  // may hold any value there, and decodes nothing with it.
  const double saturation = UsesSaturation(kind_) ? model_.S : 0.0;
  // The offset and shift sums are formed in 64 bits because both can be near INT_MAX after
  // TruncSaturated.
  const Decoder dec{std::int64_t{offsetFixedA_} + shift2_, std::int64_t{offsetFixedB_} + shift3_, shift1_,
                    static_cast<std::int32_t>(saturation * 65536 / 3 + 0.5),
                    static_cast<std::int32_t>(saturation * 65536 + 0.5)};
  for (std::int32_t r = 0; r < rowCount; ++r) {
    // Each row is seen both unsigned and signed: density samples of kinds 1 and 4 are read signed,
    // XYZ and Lab samples unsigned, and density results are written signed.
    const auto* u0 = static_cast<const std::uint16_t*>(in[0][r]);
    const auto* u1 = static_cast<const std::uint16_t*>(in[1][r]);
    const auto* u2 = static_cast<const std::uint16_t*>(in[2][r]);
    const auto* s0 = static_cast<const std::int16_t*>(in[0][r]);
    const auto* s1 = static_cast<const std::int16_t*>(in[1][r]);
    const auto* s2 = static_cast<const std::int16_t*>(in[2][r]);
    auto* o0 = static_cast<std::uint16_t*>(out[0][r]);
    auto* o1 = static_cast<std::uint16_t*>(out[1][r]);
    auto* o2 = static_cast<std::uint16_t*>(out[2][r]);
    auto* d0 = static_cast<std::int16_t*>(out[0][r]);
    auto* d1 = static_cast<std::int16_t*>(out[1][r]);
    auto* d2 = static_cast<std::int16_t*>(out[2][r]);
    switch (kind_) {
      case kDensityToXYZ:
      case kDensityToLab: {
        // The bases are biased by the first code, so a signed code indexes directly: cx = -1365
        // reads codeTables_[0], and Y begins after the 6826 X entries.
        const std::uint16_t* tx = codeTables_ - kXFirst;
        const std::uint16_t* ty = codeTables_ + kXCount - kYFirst;
        const std::uint16_t* tz = codeTables_ + kXCount + kYCount - kZFirst;
        const std::uint16_t* f = codeTables_ - kZFirst;
        // Decodes 256 samples at most into stack buffers, then looks them up; a row of 600 runs as
        // 256, 256 and 88.
        for (std::int32_t x0 = 0; x0 < rowLength; x0 += kChunk) {
          const std::int32_t n = std::min(kChunk, rowLength - x0);
          std::int16_t cx[kChunk], cy[kChunk], cz[kChunk];
          std::int32_t done = 0;
#if defined(__SSE2__)
          if (simd) done = DecodeSimd(s0 + x0, s1 + x0, s2 + x0, n, dec, cx, cy, cz);
#endif
          // Finishes whatever the SIMD loop left, or the whole chunk when it did not run.
          for (std::int32_t i = done; i < n; ++i) {
            std::int32_t dx, dy, dz;
            dec.Decode(s0[x0 + i], s1[x0 + i], s2[x0 + i], dx, dy, dz);
            cx[i] = static_cast<std::int16_t>(dx);
            cy[i] = static_cast<std::int16_t>(dy);
            cz[i] = static_cast<std::int16_t>(dz);
          }
          if (kind_ == kDensityToXYZ) {
            for (std::int32_t i = 0; i < n; ++i) {
              o0[x0 + i] = tx[cx[i]];
              o1[x0 + i] = ty[cy[i]];
              o2[x0 + i] = tz[cz[i]];
            }
          } else {
            for (std::int32_t i = 0; i < n; ++i)
              KindFourOutputs(f[cx[i]], f[cy[i]], f[cz[i]], o0[x0 + i], o1[x0 + i], o2[x0 + i]);
          }
        }
        break;
      }
      case kXYZToDensity:
        // Once split, the curve in front has already turned XYZ into codes, so the samples go
        // straight to DensityOutputs.
        if (split_) {
          for (std::int32_t x = 0; x < rowLength; ++x) DensityOutputs(u0[x], u1[x], u2[x], d0 + x, d1 + x, d2 + x);
          break;
        }
        for (std::int32_t x0 = 0; x0 < rowLength; x0 += kChunk) {
          const std::int32_t n = std::min(kChunk, rowLength - x0);
          std::int16_t cx[kChunk], cy[kChunk], cz[kChunk];
          for (std::int32_t i = 0; i < n; ++i) {
            // Any uint16 sample is a valid index, since each input table has 65536 entries.
            cx[i] = inputTables_[0][u0[x0 + i]];
            cy[i] = inputTables_[1][u1[x0 + i]];
            cz[i] = inputTables_[2][u2[x0 + i]];
          }
          std::int32_t done = 0;
#if defined(__SSE2__)
          if (simd) done = DensityOutputsSimd(cx, cy, cz, n, d0 + x0, d1 + x0, d2 + x0);
#endif
          for (std::int32_t i = done; i < n; ++i) DensityOutputs(cx[i], cy[i], cz[i], d0 + x0 + i, d1 + x0 + i, d2 + x0 + i);
        }
        break;
      case kXYZToLab:
        for (std::int32_t x = 0; x < rowLength; ++x) {
          const double fx = LabF(std::min(u0[x] * 1.0371 * 0.000030518, 1.0));
          const double fy = LabF(std::min(u1[x] * 0.000030518, 1.0));
          const double fz = LabF(std::min(u2[x] * 1.2122 * 0.000030518, 1.0));
          // u1 = 0 gives fy = LabF(0) = 0.137931 and l slightly below 0, which the max on the
          // output line turns into 0.
          const double l = std::min(116 * fy - 16, 100.0);
          const double a = std::clamp(500 * (fx - fy), -128.0, 127.9);
          const double b = std::clamp(200 * (fy - fz), -128.0, 127.9);
          o0[x] = static_cast<std::uint16_t>(std::max(l * 652.8 + 0.5, 0.0));
          // a = 0 gives 32768, and the clamp at 127.9 keeps the top at 65510, within uint16.
          o1[x] = static_cast<std::uint16_t>((a + 128) * 256 + 0.5);
          o2[x] = static_cast<std::uint16_t>((b + 128) * 256 + 0.5);
        }
        break;
      case kLabToDensity:
        for (std::int32_t x = 0; x < rowLength; ++x) {
          std::uint16_t cx, cy, cz;
          LabToXYZ(u0[x], u1[x], u2[x], cx, cy, cz);
          // LabToXYZ yields values under 32768, so they index the 65536-entry tables.
          DensityOutputs(inputTables_[0][cx], inputTables_[1][cy], inputTables_[2][cz], d0 + x, d1 + x, d2 + x);
        }
        break;
      case kLabToXYZ: {
        std::int32_t x = 0;
#if defined(TN_CONVERTER_AVX2)
        // Needs both the SIMD permission and AVX2 on the processor; otherwise the scalar loop does
        // every sample.
        if (simd && TNHasAvx2()) x = LabToXYZAvx2(u0, u1, u2, rowLength, o0, o1, o2);
#endif
        for (; x < rowLength; ++x) LabToXYZ(u0[x], u1[x], u2[x], o0[x], o1[x], o2[x]);
        break;
      }
      // Kinds are checked to 1..6 by the constructor and by Read, and kind 0 is rejected earlier.
      default:
        TNThrow(TN_NOT_BUILT);
    }
  }
}

std::int32_t TNConverterTransform::Write(std::FILE* file) const {
  if (kind_ == 0) TNThrow(TN_NOT_BUILT);
  WriteHeader(file, TN_FORM_CONVERTER);
  TNWriteChecked("XFCF", 1, 4, file);
  std::uint8_t block[kBlockBytes] = {};
  TNEncodeDensityModel(model_, block);
  TNPutLE32(block + 88, static_cast<std::uint32_t>(kind_));
  block[92] = split_;
  TNPutLE32(block + 96, static_cast<std::uint32_t>(tableSide_));
  std::uint32_t bits;
  // The float bit patterns are copied as they are, so the offsets read back exactly.
  std::memcpy(&bits, &offsetA_, 4);
  TNPutLE32(block + 100, bits);
  std::memcpy(&bits, &offsetB_, 4);
  TNPutLE32(block + 104, bits);
  TNWriteChecked(block, 1, sizeof block, file);
  // Present only for kinds 1 and 4, and written with codeEntries_ so that Read's count matches.
  if (codeTables_ != nullptr) WriteDelta16(file, reinterpret_cast<const std::int16_t*>(codeTables_), codeEntries_);
  // Written for unsplit kind 2 and for kind 5; after a split the tables belong to the curve and
  // inputTables_[0] is null.
  if (!split_ && inputTables_[0] != nullptr)
    for (const std::int16_t* t : inputTables_) WriteDelta16(file, t, kInputEntries);
  return 0;
}

std::int32_t TNConverterTransform::Read(std::FILE* file) {
  TNReadTag(file, "XFCF", 4);
  std::uint8_t block[kBlockBytes];
  TNReadChecked(block, 1, sizeof block, file);
  const TNDensityModel model = TNDecodeDensityModel(block);
  const auto kind = static_cast<std::int32_t>(TNGetLE32(block + 88));
  const std::uint8_t split = block[92];
  const auto side = static_cast<std::int32_t>(TNGetLE32(block + 96));
  float offsetA, offsetB;
  std::uint32_t bits = TNGetLE32(block + 100);
  std::memcpy(&offsetA, &bits, 4);
  bits = TNGetLE32(block + 104);
  std::memcpy(&offsetB, &bits, 4);
  // Every field is checked into locals first, and FreeTables runs only after all the checks pass,
  // so a rejected block leaves the converter as it was.
  if (!TNDensitySidesUsable(desc_)) ThrowDamaged("converter sides");
  if (kind < 1 || kind > 6) ThrowDamaged("converter kind");
  // Only kind 2 can be split, and the split byte must be exactly 0 or 1.
  if (split > 1 || (split && kind != kXYZToDensity)) ThrowDamaged("converter split");
  if (side < 1 || side > 3) ThrowDamaged("converter table side");
  if (UsesModel(kind) && !TNDensityModelUsable(model)) ThrowDamaged("density model");
  if (UsesSaturation(kind) && !SaturationUsable(model.S)) ThrowDamaged("density saturation");
  FreeTables();
  kind_ = kind;
  model_ = model;
  split_ = split;
  tableSide_ = side;
  SetOffsetValues(offsetA, offsetB);
  // The colour-balance shifts are not carried in the stream and start at 0 after a read.
  shift1_ = shift2_ = shift3_ = 0;
  if (kind == kDensityToXYZ || kind == kDensityToLab) {
    codeEntries_ = kind == kDensityToXYZ ? kCodeEntries1 : kCodeEntries4;
    codeTables_ = static_cast<std::uint16_t*>(TNPoolAlloc(TNMainPool, codeEntries_ * 2));
    ReadDelta16(file, reinterpret_cast<std::int16_t*>(codeTables_), codeEntries_);
  } else if ((kind == kXYZToDensity && !split) || kind == kLabToDensity) {
    for (auto*& t : inputTables_) {
      t = static_cast<std::int16_t*>(TNPoolAlloc(TNMainPool, kInputEntries * 2));
      ReadDelta16(file, t, kInputEntries);
      // Codes index the tables of the density side.
      for (std::uint32_t i = 0; i < kInputEntries; ++i)
        if (t[i] < 0 || t[i] > 4095) ThrowDamaged("converter input table");
    }
  }
  // Code table values only read tables, any value is safe.
  return 0;
}

TNTransform* TNConverterTransform::SplitTables() {
  // Only an unsplit kind 2 that still holds its tables can split; anything else returns null and
  // changes nothing.
  if (kind_ != kXYZToDensity || split_ || inputTables_[0] == nullptr) return nullptr;
  // The curve in front hands on 16-bit XYZ: a converter that cannot take it keeps its tables.
  if (desc_.inType != TN_SAMPLE_UINT16 || (desc_.inSpace != TN_SPACE_XYZ && desc_.inSpace != TN_SPACE_ANY))
    return nullptr;
  // Three 16-bit XYZ channels in and out, 16 bits each, so the curves pass codes on in the same
  // sample type.
  const TNTransformDesc d{3, 3, TN_SAMPLE_UINT16, TN_SAMPLE_UINT16, TN_SPACE_XYZ, TN_SPACE_XYZ, 16, 16};
  // Adopt takes the reference of new, so a throw further on releases both objects.
  TNRef<TNCurveTransform> curve = TNRef<TNCurveTransform>::Adopt(new TNCurveTransform(&d));
  TNRef<TNTransformSequence> pair = TNRef<TNTransformSequence>::Adopt(new TNTransformSequence());
  // The curves take the tables over only once nothing else can fail.
  TNCurveRecord* records[3] = {};
  try {
    for (auto*& r : records) r = TNNewCurve(0, TN_SAMPLE_UINT16);
  } catch (...) {
    for (auto* r : records) TNFreeCurve(r);
    throw;
  }
  // Nulling each input-table pointer hands ownership to the curve, so FreeTables on this converter
  // no longer frees those blocks.
  for (std::uint32_t c = 0; c < 3; ++c) {
    records[c]->data = inputTables_[c];
    records[c]->count = kInputEntries;
    curve->SetCurve(records[c], c);
    inputTables_[c] = nullptr;
  }
  curve->Build();
  split_ = 1;
  tableSide_ = 3;
  // The curve sits at 0 and the converter at 1, so samples reach the curve first.
  pair->Insert(curve.Get(), 0);
  pair->Insert(this, 1);
  TNTransformSequence* result = pair.Get();
  // Adopt gave one reference and Retain adds a second; the local pair's release on return leaves
  // the caller the one the header promises.
  result->Retain();
  return result;
}
