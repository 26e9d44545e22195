/*
 * Scores how a chain of modelled stages (zoom, sharpening, noise reduction) acts on
 * one-dimensional signal-transfer and noise-power curves, and searches for the stage parameters
 * that maximise that score. The constructor records the settings. Prepare checks and clamps them
 * and takes the work memory. SetCurves fills the frequency axis, visual response, threshold curve
 * and noise tables. Compute then runs a low-contrast and a high-contrast Pass, each replaying the
 * enabled stages in their configured order from the saved starting curves. Evaluate and Optimise
 * use Compute as the cost of the differential evolution search, so SetParameters, Compute and the
 * stage methods all share the same work arrays.
 */
#include "operators/mtf_calculator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/tn_pool.h"
#include "foundation/tn_samplearray.h"
#include "foundation/tn_samples.h"
#include "operators/diff_evolution.h"

namespace {

constexpr double kLowContrast = 43.60109468765625;
constexpr double kHighContrast = 11161.88024004;
constexpr double kEyeA = 1.87776, kEyeB = 0.51569, kEyeC = 3.35402, kEyeK = 1.87784;
constexpr double kThresholdScale = 1.2275;
constexpr double kNoiseScale = 0.0014288716116831269, kNoiseDivisor = 1e-05;
constexpr double kPi = 3.14159;
constexpr double kEps = 1e-10;
constexpr double kNoiseSlope = -75.07, kNoiseOffset = 104.5, kNoiseFloor = -0.3;
constexpr double kSharpSlope = 2.068, kSharpOffset = -38.66;
constexpr double kNoiseAddend = 1374.615583;
constexpr double kExponent = 2.5, kReference = 118.8;
constexpr double kPeakLimit = 1.4;
constexpr double kExcessThreshold = 0;
constexpr double kZoomMin = 0.05, kZoomMax = 64;
constexpr double kBounds[4][2] = {{-2, 4}, {1, 5}, {0, 5}, {0, 16}};  // x, y, z, w

// NaN counts as out of range and goes to the lower bound.
double Clamp(double v, const double* bounds) {
  if (!(v >= bounds[0])) return bounds[0];
  return v > bounds[1] ? bounds[1] : v;
}

double Eye(double f) { return kEyeK * std::exp(-std::pow(std::log10(kEyeA + f) / kEyeB, kEyeC)); }

}  // namespace

TNMtfCalculator::TNMtfCalculator(std::uint16_t samples, double spacing, const std::uint16_t stages[4][2],
                                 double zoom, bool shrinkModel, std::int32_t, double x, double y, double z,
                                 double z2, double w)
    : n_(samples), spacing_(spacing), zoom_(zoom), x_(x), y_(y), z_(z), z2_(z2), w_(w) {
  // The shrink model is used only when it is requested and the zoom is below 1; a zoom of 1 or
  // more always takes the cosine gain in ZoomStage.
  shrink_ = shrinkModel && zoom < 1 ? 1 : 0;
  // Zoom is capped at 0.5 / spacing, and the cap is flagged so that Optimise can report it. For
  // example, spacing 0.25 caps the zoom at 2.
  if (0.5 / spacing_ < zoom_) {
    zoom_ = 0.5 / spacing_;
    zoomClamped_ = 1;
  }
  // Preferred sharpening width, capped at 5. For example, zoom 1 and spacing 0.5 give 6 / 2.5 =
  // 2.4. Pass penalises y for straying from it.
  y0_ = 6 / (5 * zoom_ * spacing_);
  if (y0_ > 5) y0_ = 5;
  stageTable_ = new TNSampleArray(4, 2, TN_SAMPLE_UINT16, TNMainPool, true);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 2; ++j) {
      stages_[i][j] = stages[i][j];
      static_cast<std::uint16_t*>(stageTable_->rows[i])[j] = stages[i][j];
    }
  }
}

TNMtfCalculator::TNMtfCalculator(const TNMtfCalculator& other)
    : TNObject(other), TNCostFunction(other), n_(other.n_), spacing_(other.spacing_), zoom_(other.zoom_),
      zoomClamped_(other.zoomClamped_), shrink_(other.shrink_), x_(other.x_), y_(other.y_), z_(other.z_),
      z2_(other.z2_), w_(other.w_), y0_(other.y0_), integralE_(other.integralE_), integralE2_(other.integralE2_),
      tMin_(other.tMin_), kMin_(other.kMin_), peak_(other.peak_), excess_(other.excess_), merit_(other.merit_),
      dims_(other.dims_), prepared_(other.prepared_), curves_(other.curves_) {
  // stages_ must be copied before Allocate, because Allocate decides from the copy's own enabled
  // stages whether to take the noise tables.
  std::memcpy(stages_, other.stages_, sizeof stages_);
  stageTable_ = new TNSampleArray(4, 2, TN_SAMPLE_UINT16, TNMainPool, true);
  for (int i = 0; i < 4; ++i) std::memcpy(stageTable_->rows[i], other.stageTable_->rows[i], 2 * sizeof(std::uint16_t));
  if (other.work_ != nullptr) {
    try {
      Allocate();
    } catch (...) {
      TNRefObject::Release(stageTable_);
      throw;
    }
    // Allocate has already pointed the named arrays into this copy's block, so copying the whole
    // block carries over every curve. The tables are copied only when both objects hold them.
    std::memcpy(work_, other.work_, sizeof(double) * kArrays * n_);
    if (other.tables_ && tables_) std::memcpy(tables_, other.tables_, sizeof(double) * kTableLength * (1 + 2 * n_));
  }
}

TNMtfCalculator::~TNMtfCalculator() {
  FreeWork();
  try {
    TNRefObject::Release(stageTable_);
  } catch (...) {
  }
}

TNObject* TNMtfCalculator::Clone() const { return new TNMtfCalculator(*this); }

void TNMtfCalculator::PointArrays() noexcept {
  // The order here fixes where each array lies in the block. Array i starts at work_ + i * N, so
  // the 13 arrays fill kArrays * N doubles exactly.
  double** arrays[kArrays] = {&index_, &freq_, &sig_,  &noi_,    &outP_, &outQ_,     &sigNext_,
                              &noiNext_, &sig0_, &noi0_, &thresh_, &eye_,  &eyeScaled_};
  for (int i = 0; i < kArrays; ++i) *arrays[i] = work_ + std::size_t{n_} * i;
}

void TNMtfCalculator::Allocate() {
  // The block is zeroed on allocation, so every array reads 0 until SetCurves fills it.
  work_ = static_cast<double*>(TNPoolAlloc(TNMainPool, sizeof(double) * kArrays * n_, TN_ZERO));
  if (StageEnabled(TN_MTF_STAGE_NOISE)) {
    try {
      // Layout: one T_W row, then N low-contrast rows, then N high-contrast rows, each
      // kTableLength long. BuildNoiseTables and ReduceNoise rely on this layout. If this
      // allocation fails, the block is given back so that no half-built state remains.
      tables_ = static_cast<double*>(TNPoolAlloc(TNMainPool, sizeof(double) * kTableLength * (1 + 2 * n_), TN_ZERO));
    } catch (...) {
      FreeWork();
      throw;
    }
  }
  PointArrays();
}

void TNMtfCalculator::FreeWork() noexcept {
  TNPoolFree(work_);
  TNPoolFree(tables_);
  // Dropping the work memory also invalidates the curves, so Compute and SetCurves refuse with
  // TN_NOT_READY until Prepare runs again.
  work_ = tables_ = nullptr;
  curves_ = false;
}

bool TNMtfCalculator::Prepare() {
  // Written so that NaN settings fail the checks.
  if (!(spacing_ >= kEps)) TNThrow(TN_MTF_SPACING);
  if (n_ < 33) TNThrow(TN_MTF_SAMPLES);
  if (StageEnabled(TN_MTF_STAGE_ZOOM) || StageEnabled(TN_MTF_STAGE_SHARPEN)) {
    if (!(zoom_ <= kZoomMax)) TNThrow(TN_MTF_ZOOM_HIGH);
    if (!(zoom_ >= kZoomMin)) TNThrow(TN_MTF_ZOOM_LOW);
  }
  if (StageEnabled(TN_MTF_STAGE_SHARPEN)) {
    x_ = Clamp(x_, kBounds[0]);
    y_ = Clamp(y_, kBounds[1]);
  }
  if (StageEnabled(TN_MTF_STAGE_NOISE)) z2_ = z_ = Clamp(z_, kBounds[2]);
  if (StageEnabled(TN_MTF_STAGE_RESERVED)) w_ = Clamp(w_, kBounds[3]);
  // The count follows Bounds and SetParameters: 2 for sharpening (x, y), 1 for noise (z) and 1 for
  // the reserved stage (w), so at most 4.
  dims_ = (StageEnabled(TN_MTF_STAGE_SHARPEN) ? 2 : 0) + (StageEnabled(TN_MTF_STAGE_NOISE) ? 1 : 0) +
          (StageEnabled(TN_MTF_STAGE_RESERVED) ? 1 : 0);
  // Preparing again replaces the work memory and clears curves_, so SetCurves must be called again
  // after it.
  FreeWork();
  Allocate();
  prepared_ = 1;
  return true;
}

std::int32_t TNMtfCalculator::Bounds(double* lower, double* upper) const noexcept {
  std::int32_t d = 0;
  // Appends the bounds of parameter group p as the next optimised dimension.
  const auto add = [&](int p) {
    lower[d] = kBounds[p][0];
    upper[d] = kBounds[p][1];
    ++d;
  };
  if (StageEnabled(TN_MTF_STAGE_SHARPEN)) add(0), add(1);
  if (StageEnabled(TN_MTF_STAGE_NOISE)) add(2);
  if (StageEnabled(TN_MTF_STAGE_RESERVED)) add(3);
  return d;
}

void TNMtfCalculator::SetParameters(const double* v) noexcept {
  int i = 0;
  if (StageEnabled(TN_MTF_STAGE_SHARPEN)) {
    x_ = v[i++];
    y_ = v[i++];
  }
  if (StageEnabled(TN_MTF_STAGE_NOISE)) z2_ = z_ = v[i++];
  if (StageEnabled(TN_MTF_STAGE_RESERVED)) w_ = v[i++];
}

void TNMtfCalculator::SetCurves(const double* signal, const double* noise, const double* outputTransfer,
                                const double* outputNoise) {
  if (work_ == nullptr) TNThrow(TN_NOT_READY);
  if (!signal || !noise || !outputTransfer || !outputNoise) TNThrow(TN_MISSING);
  const std::uint32_t n = n_;
  for (std::uint32_t k = 0; k < n; ++k) {
    index_[k] = k;
    // The axis runs from 0 up to 1 / (2 * spacing) at k = N - 1. For example, N = 33 and spacing
    // 0.5 give freq_[32] = 1.
    freq_[k] = k / (2.0 * (n - 1) * spacing_);
    sig_[k] = signal[k];
    noi_[k] = noise[k];
    outP_[k] = outputTransfer[k];
    outQ_[k] = outputNoise[k];
    eye_[k] = Eye(freq_[k]);
    eyeScaled_[k] = Eye(kThresholdScale * freq_[k]);
  }
  // The threshold is left at 0 at zero frequency, where 1 / freq would divide by zero.
  thresh_[0] = 0;
  kMin_ = 1;
  // tMin_ and kMin_ take the smallest threshold over k >= 1. k == 1 seeds them, so earlier values
  // of tMin_ never count.
  for (std::uint32_t k = 1; k < n; ++k) {
    thresh_[k] = 1 / (freq_[k] * eyeScaled_[k] * kThresholdScale);
    if (k == 1 || thresh_[k] < tMin_) {
      tMin_ = thresh_[k];
      kMin_ = k;
    }
  }
  double e = 0, e2 = 0;
  // Trapezoid sums with step freq_[1]: each interval adds both of its end values, and the total is
  // then scaled by freq_[1] / 2.
  for (std::uint32_t j = 1; j < n; ++j) {
    e += eye_[j - 1] + eye_[j];
    e2 += eye_[j - 1] * eye_[j - 1] + eye_[j] * eye_[j];
  }
  integralE_ = freq_[1] / 2 * e;
  integralE2_ = freq_[1] / 2 * e2;
  // Starting curves. Every Pass restores sig_ and noi_ from them, so repeated evaluations do not
  // compound the stages.
  std::memcpy(sig0_, sig_, sizeof(double) * n);
  std::memcpy(noi0_, noi_, sizeof(double) * n);
  // This comes after sig0_ and noi0_ are filled, because the tables read them.
  if (StageEnabled(TN_MTF_STAGE_NOISE)) BuildNoiseTables();
  curves_ = true;
}

void TNMtfCalculator::BuildNoiseTables() {
  double* tw = tables_;
  double* low = tables_ + kTableLength;
  double* high = low + std::size_t{kTableLength} * n_;
  for (std::uint32_t i = 0; i < kTableLength; ++i) {
    // Row i holds strength z = i / 10. The 52 entries cover z from 0 to 5.1, which leaves room for
    // the upper neighbour TableAt reads at z = 5.
    const double z = std::max(static_cast<double>(i) / kSteps, 0.0);
    tw[i] = std::exp(-0.784 * std::pow(z, 0.5932) * std::pow(z, 0.765));
    for (std::uint32_t k = 0; k < n_; ++k) {
      // k is raised to kEps so that the zero-frequency row does not divide by zero.
      const double fk = std::max(static_cast<double>(k), kEps);
      double s0 = sig0_[k], w0 = noi0_[k];
      // If both signal and noise are below kEps, both are raised to kEps so the ratio stays
      // defined.
      if (s0 < kEps && w0 < kEps) s0 = w0 = kEps;
      for (int pass = 0; pass < 2; ++pass) {
        const double c = pass == 0 ? kLowContrast : kHighContrast;
        const double ratio = w0 * z / (w0 + c * s0 * s0 / (fk * fk));
        (pass == 0 ? low : high)[std::size_t{k} * kTableLength + i] =
            std::exp(-0.604 * std::pow(z, 0.755) * std::pow(ratio, 0.573));
      }
    }
  }
}

double TNMtfCalculator::TableAt(const double* table, double z) const noexcept {
  // z is inside [0, 5] for every vector the cost accepts; held there so the
  // look-up never leaves the table.
  const double a = kSteps * std::min(std::max(z, 0.0), 5.0);
  const auto i = static_cast<std::uint32_t>(a);
  // Linear interpolation between neighbouring entries. For example, z = 2.37 gives a = 23.7 and
  // blends entries 23 and 24 by 0.7. z = 5 reads entries 50 and 51.
  return table[i] + (table[i + 1] - table[i]) * (a - i);
}

double TNMtfCalculator::Interpolate(std::uint32_t n, const double* xs, const double* ys, double p) noexcept {
  // Finds the first segment whose right end is at or past p, searching from segment 1 and stopping
  // at the last one. A p outside xs extrapolates from the end segment. For example, xs = 0..32 and
  // p = 2.5 give i = 3, halfway between ys[2] and ys[3].
  std::uint32_t i = 1;
  if (p > xs[0]) {
    while (i < n - 1 && p > xs[i]) ++i;
  }
  return ys[i - 1] + (ys[i] - ys[i - 1]) * (p - xs[i - 1]) / (xs[i] - xs[i - 1]);
}

void TNMtfCalculator::ZoomStage() {
  const std::uint32_t n = n_;
  const double s = zoom_;
  // These constants apply below zoom 1; from zoom 1 up, both follow the zoom.
  double a = 0.0036, kk = 2.98996;
  if (s >= 1) {
    a = (0.015 * s - 0.0014) * s - 0.01;
    kk = 2.9899606299212595 * std::pow(s, -0.7878);
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    // Index 0 is skipped: the shrink model would divide by u = 0 there, and the DC term keeps its
    // value.
    if (!(index_[k] > kEps)) continue;
    double g;
    if (shrink_) {
      const double u = kPi * k / (2.0 * (n - 1) * s);
      g = std::fabs(std::sin(u) / u) * (1 + std::pow(k, 3.0) / (4 * std::pow(n, 3.0)));
    } else {
      g = 1 + a * (1 - std::cos(kPi * k * kk / (n - 1)));
    }
    sig_[k] *= g;
    // Noise is a power, so it takes the square of the amplitude gain.
    noi_[k] *= g * g;
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    // Output sample k reads the input at k * zoom. Anything past the last sample is zero. For
    // example, zoom 2 and N = 33 give k = 17 → p = 34 > 32 → 0. Resampled noise power is also
    // scaled by zoom².
    const double p = k * s;
    if (p > n - 1) {
      sigNext_[k] = noiNext_[k] = 0;
    } else {
      sigNext_[k] = Interpolate(n, index_, sig_, p);
      noiNext_[k] = s * s * Interpolate(n, index_, noi_, p);
    }
  }
}

void TNMtfCalculator::Sharpen() {
  const std::uint32_t n = n_;
  for (std::uint32_t k = 0; k < n; ++k) {
    double g = 1;
    // At zero frequency u would be 0, so the gain stays 1. Elsewhere, 1 - sin(u)/u grows from 0,
    // so x sets the boost and y sets how fast it rises with frequency.
    if (index_[k] > kEps) {
      const double u = k * y_ * kPi / (2.0 * (n - 1));
      g = 1 + x_ * (1 - std::sin(u) / u);
    }
    sigNext_[k] = sig_[k] * g;
    noiNext_[k] = noi_[k] * g * g;
  }
}

void TNMtfCalculator::ReduceNoise(bool lowContrast) {
  const double* low = tables_ + kTableLength;
  // The low-contrast pass uses the first N rows and the high-contrast pass the next N. Each
  // frequency k has its own row, looked up at the same strength z.
  const double* rows = lowContrast ? low : low + std::size_t{kTableLength} * n_;
  const double tw = TableAt(tables_, z_);
  for (std::uint32_t k = 0; k < n_; ++k) {
    sigNext_[k] = sig_[k] * TableAt(rows + std::size_t{k} * kTableLength, z_);
    noiNext_[k] = noi_[k] * tw;
  }
}

void TNMtfCalculator::RunStage(int stage, bool lowContrast) {
  switch (stage) {
    case TN_MTF_STAGE_ZOOM: ZoomStage(); break;
    case TN_MTF_STAGE_SHARPEN: Sharpen(); break;
    case TN_MTF_STAGE_NOISE: ReduceNoise(lowContrast); break;
    default: TNThrow(TN_MTF_RESERVED);
  }
  // Writing the stage result back lets the next stage start from it.
  std::memcpy(sig_, sigNext_, sizeof(double) * n_);
  std::memcpy(noi_, noiNext_, sizeof(double) * n_);
}

void TNMtfCalculator::Pass(bool lowContrast) {
  const std::uint32_t n = n_;
  // Each pass starts from the untouched curves, not from the previous pass's result.
  std::memcpy(sig_, sig0_, sizeof(double) * n);
  std::memcpy(noi_, noi0_, sizeof(double) * n);
  // Stages run in order 1 to 4 of their order field; a stage whose order lies outside 1..4 never
  // runs. An enabled reserved stage throws TN_MTF_RESERVED here.
  for (std::uint16_t order = 1; order <= 4; ++order) {
    for (int stage = 0; stage < 4; ++stage) {
      if (stages_[stage][0] == order && StageEnabled(stage)) RunStage(stage, lowContrast);
    }
  }
  const double scale = kNoiseScale / freq_[1];
  for (std::uint32_t k = 0; k < n; ++k) {
    noi_[k] = noi_[k] * (scale * scale) / kNoiseDivisor;
    // Output path: signal times P, and noise times P² plus Q.
    sigNext_[k] = outP_[k] * sig_[k];
    noiNext_[k] = noi_[k] * outP_[k] * outP_[k] + outQ_[k];
  }
  // The high-contrast pass only raises peak_, which Compute has reset to 0. The merit and excess
  // come from the low-contrast pass.
  if (!lowContrast) {
    for (std::uint32_t k = 0; k < n; ++k) peak_ = std::max(peak_, sigNext_[k]);
    return;
  }
  double sigma = 0, nu = 0;
  for (std::uint32_t k = 1; k < n; ++k) {
    sigma += sigNext_[k - 1] * eye_[k - 1] + sigNext_[k] * eye_[k];
    nu += noiNext_[k - 1] * eye_[k - 1] * eye_[k - 1] + noiNext_[k] * eye_[k] * eye_[k];
  }
  excess_ = -1e10;
  const double base = std::sqrt(noiNext_[kMin_]);
  // Largest amount by which noise amplitude rises above the value at kMin_, scaled by the
  // threshold curve relative to its minimum. From kMin_ on, the term is 0 at k = kMin_, so the
  // excess never ends below 0.
  for (std::uint32_t k = kMin_; k < n; ++k)
    excess_ = std::max(excess_, std::sqrt(noiNext_[k]) - base * thresh_[k] / tMin_);
  const double half = freq_[1] / 2;
  const double sharp = 100 * sigma * half / integralE_;
  const double d = std::max(std::log10(nu * half / integralE2_), kNoiseFloor);
  const double qNoise = std::max(kNoiseOffset + kNoiseSlope * d, kEps);
  const double qSharp = std::max(kSharpSlope * sharp + kSharpOffset, kEps);
  const double qNoise2 = std::pow(std::pow(qNoise, kExponent) + kNoiseAddend, 0.4);
  // A power mean with exponent -2.5: the smallest of the reference, noise and sharpness scores
  // dominates the merit.
  merit_ = std::pow(std::pow(kReference, -kExponent) + std::pow(qNoise2, -kExponent) + std::pow(qSharp, -kExponent),
                    -1 / kExponent);
  if (StageEnabled(TN_MTF_STAGE_SHARPEN)) {
    // Gaussian penalty on the relative distance of the width from y0_. For example, y = 2 * y0_
    // gives r = 1, and the merit is multiplied by e^-1 ≈ 0.37.
    const double r = (y_ - y0_) / y0_;
    merit_ *= std::exp(-r * r);
  }
}

void TNMtfCalculator::Compute() {
  if (!curves_) TNThrow(TN_NOT_READY);
  peak_ = 0;
  merit_ = 0;
  try {
    // Order matters: the low-contrast pass sets merit_ and excess_, then the high-contrast pass
    // collects peak_ for the penalty below.
    Pass(true);
    Pass(false);
  } catch (const TNException&) {
    // A failed pass gives back the work memory. SetCurves and Compute then throw TN_NOT_READY, and
    // Optimise returns false, until Prepare runs again.
    FreeWork();
    throw;
  }
  if (peak_ > kPeakLimit) {
    // For example, a peak of 1.6 gives r = 1, so the merit is multiplied by e^-1.
    const double r = (peak_ - kPeakLimit) / 0.2;
    merit_ *= std::exp(-r * r);
  }
  if (excess_ > kExcessThreshold) {
    const double r = excess_ / 0.15;
    merit_ *= std::exp(-r * r);
  }
}

double TNMtfCalculator::Evaluate(std::int32_t dims, const double* v, std::int32_t* counter) {
  double lower[4], upper[4];
  const std::int32_t d = Bounds(lower, upper);
  for (std::int32_t j = 0; j < d && j < dims; ++j) {
    // Outside the bounds, this returns before SetParameters, so the stored parameters and the
    // counter are left as they were. Only the first min(d, dims) values are checked.
    if (!(v[j] >= lower[j] && v[j] <= upper[j])) return 1000;
  }
  SetParameters(v);
  Compute();
  if (counter) ++*counter;
  return 1000 - merit_;
}

bool TNMtfCalculator::Optimise(const double* signal, const double* noise, const double* outputTransfer,
                               const double* outputNoise, double* merit, double* x, double* y, double* z, double* z2,
                               double* w) {
  // *w is written before any check, so a caller sees it even when the call fails.
  if (w) *w = w_;
  if (!prepared_ || work_ == nullptr) return false;
  double lower[4], upper[4];
  const double tolerances[4] = {0.001, 0.001, 0.001, 0.001};
  Bounds(lower, upper);
  if (!StageEnabled(TN_MTF_STAGE_SHARPEN) && !StageEnabled(TN_MTF_STAGE_NOISE)) {
    std::fputs("Match Sharpness and Reduced Noise turned OFF\n", stdout);
    std::fflush(stdout);
  }
  try {
    SetCurves(signal, noise, outputTransfer, outputNoise);
    double best[4] = {};
    // With no optimised parameters, the search is skipped and the current settings are scored
    // once.
    if (dims_ > 0) {
      double bestCost = 0;
      TNDiffEvolution de(dims_, 10 * dims_);
      const std::int32_t status = de.Run(this, tolerances, 3, 200, dims_, 10 * dims_, upper, lower, 0.85, 1.0, 0.333,
                                         &bestCost, best);
      if (status != TN_DE_CONVERGED && status != TN_DE_GENERATION_LIMIT) return false;
      // The best vector is applied and scored again by Compute, so merit_ and the peak and excess
      // match it.
      SetParameters(best);
    }
    Compute();
  } catch (const TNException&) {
    return false;
  }
  // A negative merit is floored at 0. It is then negated when the zoom was capped in the
  // constructor, so a merit below 0 reports that cap.
  merit_ = std::max(merit_, 0.0);
  if (zoomClamped_) merit_ = -merit_;
  if (merit) *merit = merit_;
  if (x) *x = x_;
  if (y) *y = y_;
  if (z) *z = z_;
  // z2 gets z_; every path that sets z_ also sets z2_ to the same value.
  if (z2) *z2 = z_;
  return true;
}
