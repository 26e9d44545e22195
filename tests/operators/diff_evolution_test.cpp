/*
 * Tests the differential-evolution optimiser TNDiffEvolution through its Run call and its uniform
 * generator. Cost functions derive from TNCostFunction, and each Evaluate increments the counter
 * it is handed. Sphere also records every vector it is asked for, so tests can count evaluations
 * and compare call sequences between runs. RunOnce builds an optimiser from the bounds' dimension
 * count and the settings' member count, then passes those same counts to Run; the argument cases
 * show that Run rejects counts that differ from the constructor's. The cases cover the first
 * deviates for each seed, convergence for strategies 1 to 10, repeatability, fixed parameters, the
 * generation limit, rejected arguments and a failing cost function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "foundation_fixture.h"
#include "operators/diff_evolution.h"

namespace {

class DiffEvolutionTest : public FoundationTest {};

// Sum of squares around a shifted centre; records what it was asked.
struct Sphere : TNCostFunction {
  // The sphere's minimum; it needs at least as many entries as the run has dimensions.
  std::vector<double> centre;
  // One entry per Evaluate call, in call order, so its size is the number of evaluations a run
  // made.
  std::vector<std::vector<double>> asked;
  explicit Sphere(std::vector<double> c) : centre(std::move(c)) {}
  double Evaluate(std::int32_t dims, const double* v, std::int32_t* counter) override {
    ++*counter;
    asked.emplace_back(v, v + dims);
    double s = 0;
    for (std::int32_t j = 0; j < dims; ++j) s += (v[j] - centre[j]) * (v[j] - centre[j]);
    return s;
  }
};

// Minimum 0 at (1, 1), for example 100 * (1 - 1)^2 + (1 - 1)^2; reads only v[0] and v[1] and
// ignores the dimension count.
struct Rosenbrock : TNCostFunction {
  double Evaluate(std::int32_t, const double* v, std::int32_t* counter) override {
    ++*counter;
    return 100 * std::pow(v[1] - v[0] * v[0], 2) + std::pow(1 - v[0], 2);
  }
};

// Aggregate order is lower, upper, tolerance; the dimension count is lower's size, and upper and
// tolerance need at least that many entries.
struct Settings {
  std::vector<double> lower, upper, tolerance;
  std::int32_t strategy = 3, generations = 300, members = 30;
  double weight = 0.85, crossover = 1.0, seed = 0.333;
};

// Zeroes the output vector at the dimension count before Run writes the best vector into it, and
// returns Run's status unchanged.
std::int32_t RunOnce(TNCostFunction* cost, const Settings& s, double* best, std::vector<double>* vector) {
  const auto dims = static_cast<std::int32_t>(s.lower.size());
  TNDiffEvolution de(dims, s.members);
  vector->assign(s.lower.size(), 0);
  return de.Run(cost, s.tolerance.data(), s.strategy, s.generations, dims, s.members, s.upper.data(), s.lower.data(),
                s.weight, s.crossover, s.seed, best, vector->data());
}

// Each seed's first eight deviates must match the listed doubles to EXPECT_DOUBLE_EQ precision;
// each optimiser is seeded before its first draw.
TEST_F(DiffEvolutionTest, GeneratorMatchesTheReferenceTranscription) {
  // tests/operators/tools/deviates.py 1 12345 2147483647
  const struct {
    std::int32_t seed;
    double first[8];
  } cases[] = {
      {1,
       {0.2853808990946861, 0.2533581892659171, 0.09346853100919404, 0.6084968907396475, 0.90342026007861,
        0.19587319281381618, 0.4629535429883055, 0.9390213302414925}},
      {12345,
       {0.027199323900017204, 0.05895277625461388, 0.2391678683130391, 0.024349430142762866, 0.11498960562707693,
        0.7011819167996118, 0.6039509625806622, 0.4278129550461197}},
      {2147483647,
       {0.046436012697900216, 0.2588972547120725, 0.2171479521587379, 0.6344135463820544, 0.7289359988456405,
        0.1491955861829337, 0.3920280101347626, 0.9829366051357292}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    TNDiffEvolution de(2, 10);
    de.Seed(c.seed);
    for (double expected : c.first) EXPECT_DOUBLE_EQ(de.UniformDeviate(), expected);
  }
  TNDiffEvolution zero(2, 10);
  TNDiffEvolution one(2, 10);
  zero.Seed(0);
  one.Seed(1);
  // The two streams must stay identical for 100 draws, and ASSERT stops at the first one that
  // differs.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zero.UniformDeviate(), one.UniformDeviate()) << "seed 0 starts as seed 1";
}

TEST_F(DiffEvolutionTest, EveryStrategyFindsTheSphereCentre) {
  // Crossover is 0.9 for strategies above 5 and 0.6 otherwise. The cost bound of 1e-6 is tighter
  // than three coordinates each off by 1e-3, which would give up to 3e-6.
  for (std::int32_t strategy = 1; strategy <= 10; ++strategy) {
    SCOPED_TRACE(strategy);
    Sphere sphere({1.5, -0.25, 3.0});
    Settings s{{-4, -4, -4}, {4, 4, 4}, {1e-4, 1e-4, 1e-4}};
    s.strategy = strategy;
    s.crossover = strategy > 5 ? 0.9 : 0.6;
    s.weight = 0.6;
    s.generations = 1000;
    double best = 0;
    std::vector<double> v;
    EXPECT_EQ(RunOnce(&sphere, s, &best, &v), TN_DE_CONVERGED);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(v[j], sphere.centre[j], 1e-3);
    EXPECT_LT(best, 1e-6);
  }
}

TEST_F(DiffEvolutionTest, RosenbrockValley) {
  Rosenbrock cost;
  // The box is uneven, with an upper bound of 3 on the second coordinate, but it still contains
  // the minimum at (1, 1).
  Settings s{{-2, -2}, {2, 3}, {1e-6, 1e-6}};
  s.strategy = 6, s.crossover = 0.9, s.weight = 0.7, s.generations = 2000, s.members = 20;
  double best = 0;
  std::vector<double> v;
  EXPECT_EQ(RunOnce(&cost, s, &best, &v), TN_DE_CONVERGED);
  EXPECT_NEAR(v[0], 1, 1e-4);
  EXPECT_NEAR(v[1], 1, 1e-4);
}

// Two separate but equal cost functions under the same settings must get the same status, the same
// sequence of asked vectors and the same best vector.
TEST_F(DiffEvolutionTest, RunsAreRepeatable) {
  Settings s{{-4, -4, -4}, {4, 4, 4}, {1e-3, 1e-3, 1e-3}};
  s.seed = 7.9;
  Sphere a({1, 2, 3}), b({1, 2, 3});
  double ca = 0, cb = 0;
  std::vector<double> va, vb;
  EXPECT_EQ(RunOnce(&a, s, &ca, &va), RunOnce(&b, s, &cb, &vb));
  EXPECT_EQ(a.asked, b.asked) << "the same seed asks the same vectors";
  EXPECT_EQ(va, vb);

  // A seed below 1 truncates to 0 and starts the generator as seed 1.
  Sphere half({1, 2, 3}), one({1, 2, 3});
  // Seeds 0.5 and 1 must produce identical requests, which follows from 0.5 truncating to seed 0,
  // which starts as seed 1.
  s.seed = 0.5;
  RunOnce(&half, s, &ca, &va);
  s.seed = 1;
  RunOnce(&one, s, &cb, &vb);
  EXPECT_EQ(half.asked, one.asked);
}

TEST_F(DiffEvolutionTest, FixedParameterStaysFixed) {
  Sphere sphere({0.5, 2});
  // The second coordinate's bounds are both 2. Only the first 30 requests are checked: one for
  // each default member of the initial population.
  Settings s{{-1, 2}, {1, 2}, {1e-3, 1e-3}};
  double best = 0;
  std::vector<double> v;
  EXPECT_EQ(RunOnce(&sphere, s, &best, &v), TN_DE_CONVERGED);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(sphere.asked[i][1], 2.0) << "initial member " << i;
  EXPECT_NEAR(v[0], 0.5, 1e-3);
}

TEST_F(DiffEvolutionTest, ZeroToleranceEndsAtTheGenerationLimit) {
  Sphere sphere({0, 0});
  // Zero tolerance never counts as converged, so the run uses all 5 generations: 30 evaluations
  // for the first population plus 30 for each generation gives 180.
  Settings s{{-1, -1}, {1, 1}, {0, 0}};
  s.generations = 5;
  double best = -1;
  std::vector<double> v;
  EXPECT_EQ(RunOnce(&sphere, s, &best, &v), TN_DE_GENERATION_LIMIT);
  EXPECT_EQ(sphere.asked.size(), 30u * 6) << "the first population and five generations";
  EXPECT_GE(best, 0);
  // With the centre at the origin, the cost of v is exactly v0^2 + v1^2, so best must equal it bit
  // for bit.
  EXPECT_EQ(best, (v[0] * v[0] + v[1] * v[1])) << "the best vector is delivered with its cost";
}

TEST_F(DiffEvolutionTest, BadArgumentsAndSecondRuns) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::int32_t dims, members, strategy, generations, runDims, runMembers;
    double lower, upper, crossover, seed;
  };
  const Case cases[] = {
      {"five members", 2, 5, 3, 10, 2, 5, -1, 1, 0.5, 1},
      {"no dimension", 0, 10, 3, 10, 0, 10, -1, 1, 0.5, 1},
      {"dims differ", 2, 10, 3, 10, 3, 10, -1, 1, 0.5, 1},
      {"members differ", 2, 10, 3, 10, 2, 11, -1, 1, 0.5, 1},
      {"strategy 0", 2, 10, 0, 10, 2, 10, -1, 1, 0.5, 1},
      {"strategy 11", 2, 10, 11, 10, 2, 10, -1, 1, 0.5, 1},
      {"no generation", 2, 10, 3, 0, 2, 10, -1, 1, 0.5, 1},
      {"CR above 1", 2, 10, 3, 10, 2, 10, -1, 1, 1.01, 1},
      {"CR below 0", 2, 10, 3, 10, 2, 10, -1, 1, -0.1, 1},
      {"CR NaN", 2, 10, 3, 10, 2, 10, -1, 1, nan, 1},
      {"seed 0", 2, 10, 3, 10, 2, 10, -1, 1, 0.5, 0},
      {"seed NaN", 2, 10, 3, 10, 2, 10, -1, 1, 0.5, nan},
      {"seed beyond 32 bits", 2, 10, 3, 10, 2, 10, -1, 1, 0.5, 4294967296.0},
      {"lower above upper", 2, 10, 3, 10, 2, 10, 1, -1, 0.5, 1},
      {"bound NaN", 2, 10, 3, 10, 2, 10, nan, 1, 0.5, 1},
  };
  // Each bad argument gives TN_VALUE_RANGE before any evaluation. A second Run with the
  // constructor's own sizes then gives TN_EXISTS_OR_MISSING, so even a rejected Run uses up the
  // optimiser.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sphere sphere({0, 0, 0});
    TNDiffEvolution de(c.dims, c.members);
    // Three entries cover runDims up to 3 (the dims-differ case).
    const double lower[3] = {c.lower, c.lower, c.lower}, upper[3] = {c.upper, c.upper, c.upper};
    const double tol[3] = {1e-3, 1e-3, 1e-3};
    double best = 0, v[3] = {};
    EXPECT_EQ(de.Run(&sphere, tol, c.strategy, c.generations, c.runDims, c.runMembers, upper, lower, 0.8, c.crossover,
                     c.seed, &best, v),
              TN_VALUE_RANGE);
    EXPECT_TRUE(sphere.asked.empty());
    EXPECT_EQ(de.Run(&sphere, tol, 3, 10, c.dims, c.members, upper, lower, 0.8, 0.5, 1, &best, v),
              TN_EXISTS_OR_MISSING)
        << "each optimiser runs once";
  }
}

// The base class's Evaluate fails. StatusOf reports TN_NOT_SUPPORTED for the first Run, and the
// optimiser then refuses a second Run with TN_EXISTS_OR_MISSING.
TEST_F(DiffEvolutionTest, CostFailuresPassOut) {
  TNCostFunction base;
  TNDiffEvolution de(2, 10);
  const double lower[2] = {0, 0}, upper[2] = {1, 1}, tol[2] = {1e-3, 1e-3};
  double best = 0, v[2];
  EXPECT_EQ(StatusOf([&] { de.Run(&base, tol, 3, 10, 2, 10, upper, lower, 0.8, 0.5, 1, &best, v); }),
            TN_NOT_SUPPORTED);
  EXPECT_EQ(de.Run(&base, tol, 3, 10, 2, 10, upper, lower, 0.8, 0.5, 1, &best, v), TN_EXISTS_OR_MISSING);
}

}  // namespace
