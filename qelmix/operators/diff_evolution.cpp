/*
 * Runs differential evolution over a box, using pool memory taken once in the constructor. Two
 * sample arrays of members x dims doubles serve as the current and next generations and are
 * swapped after each generation. cost_ holds each current member's cost, best_ the best vector so
 * far, and generationBest_ its copy as of the last generation's end, which the best-based
 * strategies read. Run can be called once: it clears ready_ first, then seeds the shared generator
 * state that every random choice comes from.
 */
#include "operators/diff_evolution.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/tn_pool.h"
#include "foundation/tn_samplearray.h"
#include "foundation/tn_samples.h"

namespace {

template <class T>
T* Block(std::int32_t n) {
  // Allocates n elements from the main pool with the TN_ZERO flag.
  return static_cast<T*>(TNPoolAlloc(TNMainPool, sizeof(T) * static_cast<std::size_t>(n), TN_ZERO));
}

bool Finite(double v) { return std::isfinite(v); }

}  // namespace

TNDiffEvolution::TNDiffEvolution(std::int32_t dims, std::int32_t members) : members_(members), dims_(dims) {
  // Sizes Run will refuse still build, so that Run can answer 188.
  const std::int32_t d = dims < 1 ? 1 : dims;
  const std::int32_t np = members < 1 ? 1 : members;
  try {
    mean_ = Block<double>(d);
    trial_ = Block<double>(d);
    best_ = Block<double>(d);
    generationBest_ = Block<double>(d);
    cost_ = Block<double>(np);
    iv_ = Block<std::int32_t>(kNTab);
    for (auto& p : population_)
      p = new TNSampleArray(static_cast<std::uint32_t>(np), static_cast<std::uint32_t>(d), TN_SAMPLE_DOUBLE,
                            TNMainPool, true);
  } catch (...) {
    // Frees whatever was taken before the failure and rethrows; ready_ stays 0.
    FreeAll();
    throw;
  }
  ready_ = 1;
}

TNDiffEvolution::~TNDiffEvolution() { FreeAll(); }

void TNDiffEvolution::FreeAll() noexcept {
  for (double** p : {&mean_, &trial_, &best_, &generationBest_, &cost_}) {
    TNPoolFree(*p);
    *p = nullptr;
  }
  TNPoolFree(iv_);
  iv_ = nullptr;
  for (auto& p : population_) {
    try {
      // Release errors are swallowed because FreeAll is noexcept and runs from the destructor.
      TNRefObject::Release(p);
    } catch (...) {
    }
    p = nullptr;
  }
}

double TNDiffEvolution::UniformDeviate() noexcept {
  // A non-positive word restarts the generator, and 0 becomes 1 because a multiplicative generator
  // at 0 stays at 0. The loop steps 40 times, keeps the last 32 values as the shuffle table and
  // drops the first 8.
  if (idum_ <= 0) {
    idum_ = idum_ == 0 ? 1 : -idum_;
    idum2_ = idum_;
    for (std::int32_t j = kNTab + 7; j >= 0; --j) {
      const std::int32_t k = idum_ / kIQ1;
      // Multiplies by kIA1 modulo kIM1 without 32-bit overflow, since kIQ1 and kIR1 are the
      // quotient and remainder of kIM1 / kIA1 (40014 x 53668 + 12211 = 2147483563).
      idum_ = kIA1 * (idum_ - k * kIQ1) - k * kIR1;
      if (idum_ < 0) idum_ += kIM1;
      if (j < kNTab) iv_[j] = idum_;
    }
    iy_ = iv_[0];
  }
  std::int32_t k = idum_ / kIQ1;
  idum_ = kIA1 * (idum_ - k * kIQ1) - k * kIR1;
  if (idum_ < 0) idum_ += kIM1;
  k = idum2_ / kIQ2;
  idum2_ = kIA2 * (idum2_ - k * kIQ2) - k * kIR2;
  if (idum2_ < 0) idum2_ += kIM2;
  // iy_ is at most kIMM1, so j lies in 0..31. The output is that table entry minus the second
  // generator, wrapped into 1..kIMM1, and the slot is refilled from the first generator.
  const std::int32_t j = iy_ / kNDiv;
  iy_ = iv_[j] - idum2_;
  iv_[j] = idum_;
  if (iy_ < 1) iy_ += kIMM1;
  const double v = kAM * iy_;
  // Capped below 1, so Draw(n) always falls in 0..n-1.
  return v > kRNMX ? kRNMX : v;
}

std::int32_t TNDiffEvolution::Draw(std::int32_t members) noexcept {
  return static_cast<std::int32_t>(UniformDeviate() * members);
}

std::int32_t TNDiffEvolution::Run(TNCostFunction* cost, const double* tolerances, std::int32_t strategy,
                                  std::int32_t generations, std::int32_t dims, std::int32_t members,
                                  const double* upper, const double* lower, double weight, double crossover,
                                  double seed, double* bestCost, double* bestVector) {
  if (!ready_) return TN_EXISTS_OR_MISSING;
  // Cleared before any check, so even a refused call uses up the optimiser and the next Run
  // answers 189.
  ready_ = 0;
  if (cost == nullptr || tolerances == nullptr || upper == nullptr || lower == nullptr || bestCost == nullptr ||
      bestVector == nullptr)
    return TN_VALUE_RANGE;
  if (dims != dims_ || members != members_ || dims < 1 || members < 6) return TN_VALUE_RANGE;
  // NaN fails every comparison, so each check is written to refuse it.
  if (!(crossover >= 0 && crossover <= 1)) return TN_VALUE_RANGE;
  // Keeps -seed within int32. The cast drops the fraction, so a seed of 0.5 gives idum_ 0, which
  // the generator turns into 1.
  if (!(seed > 0) || !(seed < 2147483648.0)) return TN_VALUE_RANGE;
  if (generations <= 0 || strategy < 1 || strategy > 10) return TN_VALUE_RANGE;
  for (std::int32_t j = 0; j < dims; ++j) {
    if (!Finite(lower[j]) || !Finite(upper[j]) || lower[j] > upper[j]) return TN_VALUE_RANGE;
  }

  const std::size_t vectorBytes = sizeof(double) * static_cast<std::size_t>(dims);
  idum_ = -static_cast<std::int32_t>(seed);
  std::int32_t counter = 0;
  auto** x = reinterpret_cast<double**>(population_[0]->rows);
  auto** next = reinterpret_cast<double**>(population_[1]->rows);

  for (std::int32_t i = 0; i < members; ++i) {
    for (std::int32_t j = 0; j < dims; ++j) x[i][j] = UniformDeviate() * (upper[j] - lower[j]) + lower[j];
    cost_[i] = cost->Evaluate(dims, x[i], &counter);
  }
  std::int32_t bestIndex = 0;
  for (std::int32_t i = 1; i < members; ++i) {
    if (cost_[i] < cost_[bestIndex]) bestIndex = i;
  }
  double best = cost_[bestIndex];
  std::memcpy(best_, x[bestIndex], vectorBytes);
  std::memcpy(generationBest_, x[bestIndex], vectorBytes);

  // Strategies 1..5 use exponential crossover; 6..10 use the same five mutations with binomial
  // crossover.
  const bool binomial = strategy > 5;
  const std::int32_t kind = binomial ? strategy - 5 : strategy;
  // b is the best vector as of the previous generation's end; improvements within a generation go
  // to best_ and reach b only afterwards.
  const double* b = generationBest_;
  for (std::int32_t gen = 0; gen < generations; ++gen) {
    for (std::int32_t i = 0; i < members; ++i) {
      std::int32_t r1, r2, r3, r4, r5;
      // Draws five partners distinct from i and from each other; the minimum of 6 members checked
      // above lets each loop end.
      do r1 = Draw(members); while (r1 == i);
      do r2 = Draw(members); while (r2 == i || r2 == r1);
      do r3 = Draw(members); while (r3 == i || r3 == r1 || r3 == r2);
      do r4 = Draw(members); while (r4 == i || r4 == r1 || r4 == r2 || r4 == r3);
      do r5 = Draw(members); while (r5 == i || r5 == r1 || r5 == r2 || r5 == r3 || r5 == r4);
      std::memcpy(trial_, x[i], vectorBytes);
      std::int32_t n = Draw(dims);
      const auto value = [&](std::int32_t m) {
        // Kinds 1 and 4 start from the best vector, 2 and 5 from random members, and 3 moves the
        // current vector toward the best; kinds 4 and 5 add two scaled differences.
        switch (kind) {
          case 1: return b[m] + weight * (x[r2][m] - x[r3][m]);
          case 2: return x[r1][m] + weight * (x[r2][m] - x[r3][m]);
          case 3: return trial_[m] + weight * ((x[r1][m] - x[r2][m]) + (b[m] - trial_[m]));
          case 4: return b[m] + weight * (x[r1][m] + x[r2][m] - x[r3][m] - x[r4][m]);
          default: return x[r5][m] + weight * (x[r1][m] + x[r2][m] - x[r3][m] - x[r4][m]);
        }
      };
      if (binomial) {
        for (std::int32_t l = 0; l < dims; ++l) {
          // Visits every dimension once from a random start; l == dims - 1 forces the last one, so
          // at least one parameter comes from the mutant.
          if (UniformDeviate() < crossover || l == dims - 1) trial_[n] = value(n);
          n = (n + 1) % dims;
        }
      } else {
        std::int32_t l = 0;
        // Copies a run of consecutive parameters from n, wrapping around, at least one and at most
        // dims, for as long as the draws stay below crossover.
        do {
          trial_[n] = value(n);
          n = (n + 1) % dims;
          ++l;
        } while (UniformDeviate() < crossover && l < dims);
      }
      const double trialCost = cost->Evaluate(dims, trial_, &counter);
      // A trial that costs no more than its parent replaces it, so ties go to the trial.
      if (trialCost > cost_[i]) {
        std::memcpy(next[i], x[i], vectorBytes);
      } else {
        cost_[i] = trialCost;
        std::memcpy(next[i], trial_, vectorBytes);
        if (trialCost < best) {
          best = trialCost;
          std::memcpy(best_, trial_, vectorBytes);
        }
      }
    }
    std::memcpy(generationBest_, best_, vectorBytes);
    // next becomes the current population, and the old one is overwritten in the next generation.
    std::swap(x, next);

    bool converged = true;
    for (std::int32_t j = 0; j < dims; ++j) {
      double sum = 0;
      for (std::int32_t k = 0; k < members; ++k) sum += x[k][j];
      mean_[j] = sum / members;
    }
    for (std::int32_t k = 0; k < members && converged; ++k) {
      for (std::int32_t j = 0; j < dims; ++j) {
        // The negated test makes a NaN distance count as not converged.
        if (!(std::fabs(x[k][j] - mean_[j]) <= tolerances[j])) {
          converged = false;
          break;
        }
      }
    }
    if (converged) {
      *bestCost = best;
      std::memcpy(bestVector, best_, vectorBytes);
      return TN_DE_CONVERGED;
    }
  }
  *bestCost = best;
  std::memcpy(bestVector, best_, vectorBytes);
  return TN_DE_GENERATION_LIMIT;
}
