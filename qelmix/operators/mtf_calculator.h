// Predicts print quality from one-dimensional frequency curves (the image's
// signal transfer and noise power, the output path's transfer and noise)
// pushed through modelled stages (zoom, sharpening, noise reduction), and
// finds the sharpening amount and width and the noise-reduction strength
// that maximise it with the differential evolution optimiser.
//
// API: TNMtfCalculator(N, spacing, stages, zoom, shrinkModel, -, x, y, z,
// z2, w); Prepare(); Optimise(curves..., outs...); Evaluate (the cost the
// optimiser minimises: 1000 - merit).
#pragma once

#include <cstdint>

#include "foundation/tn_object.h"
#include "operators/cost_function.h"

class TNSampleArray;

enum : std::uint16_t {
  TN_MTF_SPACING = 97,      // sample spacing below 1e-10
  TN_MTF_SAMPLES = 98,      // fewer than 33 frequency samples
  TN_MTF_RESERVED = 99,     // the reserved stage 3 was reached
  TN_MTF_ZOOM_HIGH = 142,   // zoom above 64
  TN_MTF_ZOOM_LOW = 143,    // zoom below 0.05
};

enum TNMtfStage : int {
  TN_MTF_STAGE_ZOOM = 0,
  TN_MTF_STAGE_SHARPEN = 1,
  TN_MTF_STAGE_NOISE = 2,
  TN_MTF_STAGE_RESERVED = 3,
};

class TNMtfCalculator : public TNObject, public TNCostFunction {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_MTF_CALCULATOR;

  // stages: per stage 0..3 its order (1..4) and enable word (low byte).
  TNMtfCalculator(std::uint16_t samples, double spacing, const std::uint16_t stages[4][2], double zoom,
                  bool shrinkModel, std::int32_t unused, double x, double y, double z, double z2, double w);
  ~TNMtfCalculator() override;
  TNMtfCalculator& operator=(const TNMtfCalculator&) = delete;

  // Same settings and results, and a copy of the work memory of its own.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  // Checks the settings (97, 98, 142, 143 thrown), clamps the parameters of
  // the enabled stages into their bounds and takes the work memory.
  bool Prepare();
  // Curves of N doubles each, read during the call. False for any failure,
  // also before Prepare or after a failed pass gave the work memory back;
  // only *outW is written then.
  bool Optimise(const double* signal, const double* noise, const double* outputTransfer, const double* outputNoise,
                double* merit, double* x, double* y, double* z, double* z2, double* w);
  // 1000 - merit of the parameters in v (1000 outside the bounds, not
  // counted). Needs the curves (SetCurves or Optimise); 31 without them.
  double Evaluate(std::int32_t dims, const double* v, std::int32_t* counter) override;

  // The first step of Optimise: takes the curves and builds the frequency
  // axis, visual response, threshold curve and noise-reduction tables.
  void SetCurves(const double* signal, const double* noise, const double* outputTransfer, const double* outputNoise);

  bool StageEnabled(int stage) const noexcept { return (stages_[stage][1] & 0xFF) != 0; }
  std::int32_t ParameterCount() const noexcept { return dims_; }
  double Merit() const noexcept { return merit_; }
  double TransferPeak() const noexcept { return peak_; }
  double NoiseExcess() const noexcept { return excess_; }
  double Zoom() const noexcept { return zoom_; }
  double PreferredWidth() const noexcept { return y0_; }
  bool ZoomClamped() const noexcept { return zoomClamped_ != 0; }
  bool ShrinkModel() const noexcept { return shrink_ != 0; }
  bool Prepared() const noexcept { return prepared_ != 0; }
  // Lower and upper bound of each optimised parameter, in the order
  // SetParameters assigns them; answers their count.
  std::int32_t Bounds(double* lower, double* upper) const noexcept;

 private:
  TNMtfCalculator(const TNMtfCalculator& other);

  void SetParameters(const double* v) noexcept;
  void Compute();
  void Pass(bool lowContrast);
  void RunStage(int stage, bool lowContrast);
  void ZoomStage();
  void Sharpen();
  void ReduceNoise(bool lowContrast);
  void BuildNoiseTables();
  static double Interpolate(std::uint32_t n, const double* xs, const double* ys, double p) noexcept;
  double TableAt(const double* table, double z) const noexcept;
  void Allocate();
  void FreeWork() noexcept;

  std::uint16_t n_;
  double spacing_;
  std::uint16_t stages_[4][2] = {};
  TNSampleArray* stageTable_ = nullptr;
  double zoom_;
  std::uint8_t zoomClamped_ = 0;
  std::uint8_t shrink_ = 0;
  double x_, y_, z_, z2_, w_;
  double y0_ = 0;

  // Results.
  double integralE_ = 0;
  double integralE2_ = 0;
  double tMin_ = 0;
  std::uint32_t kMin_ = 0;
  double peak_ = 0;
  double excess_ = 0;
  double merit_ = 0;
  std::int32_t dims_ = 0;
  std::uint8_t prepared_ = 0;
  bool curves_ = false;

  // Work memory: one block of kArrays arrays of N doubles, and the
  // noise-reduction tables (T_W, then N rows each of T_S,low and T_S,high).
  static constexpr int kArrays = 13;
  static constexpr int kSteps = 10;  // table steps per unit of z
  static constexpr std::uint32_t kTableLength = 5 * kSteps + 2;
  double* work_ = nullptr;
  double* tables_ = nullptr;
  void PointArrays() noexcept;
  // Index, frequency, signal S and noise W, output transfer P and noise Q,
  // stage results S' and W', starting curves S0 and W0, threshold T,
  // visual response E and its scaled copy E'.
  double *index_ = nullptr, *freq_ = nullptr, *sig_ = nullptr, *noi_ = nullptr, *outP_ = nullptr,
         *outQ_ = nullptr;
  double *sigNext_ = nullptr, *noiNext_ = nullptr, *sig0_ = nullptr, *noi0_ = nullptr, *thresh_ = nullptr,
         *eye_ = nullptr, *eyeScaled_ = nullptr;
};
