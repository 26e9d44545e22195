// What the differential evolution optimiser minimises: a cost of a few real
// parameters. Implementations add 1 to the counter for every evaluation
// they carry out.
#pragma once

#include <cstdint>

#include "foundation/tn_status.h"

class TNCostFunction {
 public:
  virtual ~TNCostFunction() = default;
  // The base has no cost to give: 22.
  virtual double Evaluate(std::int32_t dims, const double* params, std::int32_t* counter) {
    (void)dims, (void)params, (void)counter;
    TNThrow(TN_NOT_SUPPORTED);
  }
};
