// Differential evolution: minimises a cost function inside a box by
// difference-vector mutation, crossover and one-to-one selection, with its
// own repeatable uniform generator (two combined multiplicative congruential
// generators with a 32-entry shuffle). Each optimiser runs once; all work
// memory is taken at construction.
#pragma once

#include <cstdint>

#include "foundation/tn_object.h"
#include "operators/cost_function.h"

class TNSampleArray;

enum : std::int32_t {
  TN_DE_CONVERGED = 0,
  TN_DE_GENERATION_LIMIT = 102,
};

class TNDiffEvolution : public TNObject {
 public:
  // Pool failures pass on after everything taken so far was freed.
  TNDiffEvolution(std::int32_t dims, std::int32_t members);
  ~TNDiffEvolution() override;
  TNDiffEvolution(const TNDiffEvolution&) = delete;
  TNDiffEvolution& operator=(const TNDiffEvolution&) = delete;

  // 0 converged (every member within the tolerance of the mean in every
  // dimension), 102 generation limit (best delivered in both cases), 188 bad
  // argument (also fewer than 6 members: five distinct partners are drawn
  // for each, or a seed, CR or bound that is NaN), 189 not ready (a run was started before). Failures of the cost
  // function pass out unchanged.
  std::int32_t Run(TNCostFunction* cost, const double* tolerances, std::int32_t strategy, std::int32_t generations,
                   std::int32_t dims, std::int32_t members, const double* upper, const double* lower, double weight,
                   double crossover, double seed, double* bestCost, double* bestVector);

  // The next number of the generator, in (0, 0.99999988].
  double UniformDeviate() noexcept;
  // Restarts the generator as Run does: a seed word of -seed initialises it
  // on the next draw.
  void Seed(std::int32_t seed) noexcept { idum_ = -seed; }
  bool Ready() const noexcept { return ready_ != 0; }

 private:
  static constexpr std::int32_t kIM1 = 2147483563;
  static constexpr std::int32_t kIM2 = 2147483399;
  static constexpr double kAM = 1.0 / kIM1;
  static constexpr std::int32_t kIMM1 = kIM1 - 1;
  static constexpr std::int32_t kIA1 = 40014, kIQ1 = 53668, kIR1 = 12211;
  static constexpr std::int32_t kIA2 = 40692, kIQ2 = 52774, kIR2 = 3791;
  static constexpr std::int32_t kNTab = 32;
  static constexpr std::int32_t kNDiv = 1 + kIMM1 / kNTab;
  static constexpr double kRNMX = 1.0 - 1.2e-7;

  void FreeAll() noexcept;
  std::int32_t Draw(std::int32_t members) noexcept;

  std::int32_t members_;
  std::int32_t dims_;
  std::uint8_t ready_ = 0;
  std::int32_t idum_ = 0;
  std::int32_t idum2_ = 123456789;
  std::int32_t iy_ = 0;
  double* mean_ = nullptr;
  double* trial_ = nullptr;
  double* best_ = nullptr;
  double* generationBest_ = nullptr;
  double* cost_ = nullptr;
  std::int32_t* iv_ = nullptr;
  TNSampleArray* population_[2] = {};
};
