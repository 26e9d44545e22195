/*
 * Fits a symmetric 5x5 kernel, given by five weights and a centre that holds the DC response at 1,
 * to a target gain per frequency. Build checks gain and width against their ranges and fills
 * target_. Fill seeds a six-vertex simplex, and Minimise moves it by reflection, expansion,
 * contraction and shrinking until the error or the spread of errors is small, or a count limit is
 * reached. Every error comes from ErrorOf, which overwrites kernel_ and response_.
 */
#include "operators/shm_model.h"

#include <cmath>
#include <cstring>

namespace {
constexpr double kPi = 3.14159;  // the model's own value, not the full constant
constexpr double kGainLow = -2.0, kGainHigh = 4.0, kWidthLow = 0.0, kWidthHigh = 5.0;
constexpr double kRangeTolerance = 1e-10;
constexpr double kErrorTolerance = 0.01;
constexpr double kSpreadTolerance = 1e-4;
}  // namespace

// 1, then 2 cos(k u pi / 8) for k = 1, 2, rounded to five places.
const double TNShmModel::kBasis[8][3] = {
    {1, 2, 2},         {1, 1.84776, 1.41421},  {1, 1.41421, 0},  {1, 0.76537, -1.41421},
    {1, 0, -2},        {1, -0.76537, -1.41421}, {1, -1.41421, 0}, {1, -1.84776, 1.41421},
};

// A copy keeps only gain and width and starts unbuilt, so Fill on it answers false until Build
// runs.
TNShmModel::TNShmModel(const TNShmModel& other) noexcept
    : TNObject(other), gain_(other.gain_), width_(other.width_) {}

bool TNShmModel::InRange() const noexcept {
  return gain_ >= kGainLow - kRangeTolerance && gain_ <= kGainHigh + kRangeTolerance &&
         width_ >= kWidthLow - kRangeTolerance && width_ <= kWidthHigh + kRangeTolerance;
}

bool TNShmModel::Build() noexcept {
  if (!InRange()) return false;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const double d = std::sqrt(double(i * i + j * j));
      if (d == 0.0 || !(width_ > 0.0)) {
        target_[i][j] = 1.0;
      } else {
        // Example: width 2 at (4, 0) gives d = 4, x = 1.5708 and sin x / x = 0.6366, so the target
        // is 0.3634 x gain + 1. Zero width and the DC term stay at 1.
        const double x = kPi * width_ * d / 16.0;
        target_[i][j] = (1.0 - std::sin(x) / x) * gain_ + 1.0;
      }
    }
  std::memset(kernel_, 0, sizeof kernel_);
  built_ = true;
  return true;
}

void TNShmModel::SetKernel(const double p[5]) noexcept {
  kernel_[0][1] = kernel_[1][0] = p[0];
  kernel_[1][1] = p[1];
  kernel_[0][2] = kernel_[2][0] = p[2];
  kernel_[1][2] = kernel_[2][1] = p[3];
  kernel_[2][2] = p[4];
  // The centre fixes the DC response at 1: with basis row {1, 2, 2} the sum over K is K00 + 4(p0 +
  // p1 + p2 + p4) + 8 p3, and this choice of K00 makes it exactly 1.
  kernel_[0][0] = 1.0 - 4.0 * (p[0] + p[2] + p[1] + 2.0 * p[3] + p[4]);
}

void TNShmModel::Evaluate() noexcept {
  ++evaluations_;
  double bk[8][3];
  for (int u = 0; u < 8; ++u)
    for (int l = 0; l < 3; ++l) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += kBasis[u][k] * kernel_[k][l];
      bk[u][l] = s;
    }
  double sum = 0;
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int l = 0; l < 3; ++l) s += bk[u][l] * kBasis[v][l];
      response_[u][v] = s;
      const double e = target_[u][v] - s;
      sum += e * e;
    }
  lastError_ = std::sqrt(sum / 64.0);
}

double TNShmModel::ErrorOf(const double p[5]) noexcept {
  SetKernel(p);
  Evaluate();
  return lastError_;
}

bool TNShmModel::Fill(double out[8][8]) noexcept {
  if (!built_) return false;
  evaluations_ = 0;
  iterations_ = 0;
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 5; ++k) vertex_[i][k] = 0.0;
    if (i < 5) vertex_[i][i] = 1.0;
  }
  vertex_[5][0] = vertex_[5][1] = 1.0;
  // The initial simplex is the five unit vectors plus (1, 1, 0, 0, 0).
  for (int i = 0; i < 6; ++i) y_[i] = ErrorOf(vertex_[i]);
  return Minimise(out);
}

void TNShmModel::Finish(double out[8][8]) noexcept {
  // response_ holds whatever was evaluated last, usually a trial point, so the best vertex is
  // evaluated again before copying.
  ErrorOf(vertex_[lowest_]);
  std::memcpy(out, response_, sizeof response_);
}

double TNShmModel::Try(double factor) noexcept {
  const double f1 = (1.0 - factor) / 5.0;
  const double f2 = f1 - factor;
  // The new point lies on the line through the highest vertex and the centroid c of the other
  // five. Factor -1 gives 0.4 sums - 1.4 high = 2c - high, and factor 0.5 gives 0.5c + 0.5 high.
  // It replaces the highest vertex only when its error is lower.
  for (int k = 0; k < 5; ++k) trial_[k] = sums_[k] * f1 - vertex_[highest_][k] * f2;
  const double error = ErrorOf(trial_);
  if (error < y_[highest_]) {
    y_[highest_] = error;
    for (int k = 0; k < 5; ++k) {
      sums_[k] += trial_[k] - vertex_[highest_][k];
      vertex_[highest_][k] = trial_[k];
    }
  }
  return error;
}

bool TNShmModel::Minimise(double out[8][8]) noexcept {
  bool resum = true;
  for (;;) {
    if (resum) {
      for (int k = 0; k < 5; ++k) {
        double s = 0;
        for (int i = 0; i < 6; ++i) s += vertex_[i][k];
        sums_[k] = s;
      }
      resum = false;
    }
    ++iterations_;
    lowest_ = 0;
    if (y_[1] < y_[0]) {
      highest_ = 0;
      next_ = 1;
    } else {
      highest_ = 1;
      next_ = 0;
    }
    for (int i = 0; i < 6; ++i) {
      if (y_[i] <= y_[lowest_]) lowest_ = i;
      if (y_[i] > y_[highest_]) {
        next_ = highest_;
        highest_ = i;
      } else if (y_[i] > y_[next_] && i != highest_) {
        next_ = i;
      }
    }
    if (y_[lowest_] < kErrorTolerance || y_[highest_] - y_[lowest_] < kSpreadTolerance) {
      Finish(out);
      return true;
    }
    if (evaluations_ >= kMaxEvaluations || iterations_ >= kMaxIterations) {
      Finish(out);
      return false;
    }
    const double ytry = Try(-1.0);
    if (ytry <= y_[lowest_]) {
      // After an accepted reflection, highest_ indexes the reflected point r, so factor 2 goes on
      // to 2r - c.
      Try(2.0);
    } else if (ytry > y_[next_]) {
      const double ysave = y_[highest_];
      // Contraction did not help, so every vertex but the lowest moves halfway toward it, and the
      // sums are rebuilt.
      if (Try(0.5) >= ysave) {
        for (int i = 0; i < 6; ++i) {
          if (i == lowest_) continue;
          for (int k = 0; k < 5; ++k) vertex_[i][k] = 0.5 * (vertex_[i][k] + vertex_[lowest_][k]);
          y_[i] = ErrorOf(vertex_[i]);
        }
        resum = true;
      }
    }
  }
}
