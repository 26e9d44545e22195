// Turns a sharpening gain and blur width into the 8x8 DCT-domain response of
// a symmetric 5x5 kernel: a target gain per frequency from the two values,
// then a downhill-simplex fit of the kernel's five free weights to it.
//
// API: TNShmModel(gain, width); Build() (false out of range); Fill(out)
// (true when the fit converged; out gets the fitted response either way).
#pragma once

#include <cstdint>

#include "foundation/tn_object.h"

class TNShmModel : public TNObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_SHM_MODEL;
  static constexpr std::uint16_t kMaxIterations = 500;
  static constexpr std::uint16_t kMaxEvaluations = 1000;

  TNShmModel(double gain, double width) noexcept : gain_(gain), width_(width) {}
  TNShmModel(const TNShmModel& other) noexcept;
  TNShmModel& operator=(const TNShmModel&) = delete;

  TNObject* Clone() const override { return new TNShmModel(*this); }
  std::uint16_t ClassId() const override { return kClassId; }

  bool InRange() const noexcept;
  bool Build() noexcept;
  // False before a successful Build (out untouched then) or when a limit
  // stopped the fit.
  bool Fill(double out[8][8]) noexcept;

  const double (*Target() const noexcept)[8] { return target_; }
  double LastError() const noexcept { return lastError_; }
  std::uint16_t Evaluations() const noexcept { return evaluations_; }
  std::uint16_t Iterations() const noexcept { return iterations_; }
  // Root-mean-square error of the kernel with parameters p (p0..p4).
  double ErrorOf(const double p[5]) noexcept;

  static const double kBasis[8][3];

 private:
  void SetKernel(const double p[5]) noexcept;
  void Evaluate() noexcept;
  bool Minimise(double out[8][8]) noexcept;
  double Try(double factor) noexcept;
  void Finish(double out[8][8]) noexcept;

  double gain_;
  double width_;
  bool built_ = false;
  std::uint16_t evaluations_ = 0;
  std::uint16_t iterations_ = 0;
  double lastError_ = -999.0;

  double target_[8][8] = {};
  double kernel_[3][3] = {};  // quarter K; zero outside 3 x 3
  double response_[8][8] = {};
  double vertex_[6][5] = {};
  double y_[6] = {};
  double trial_[5] = {};
  double sums_[5] = {};
  int lowest_ = 0, highest_ = 0, next_ = 0;
};
