#pragma once
// The number of the failure an operation raises, or 0 when it raises none.

#include "services/failure.hpp"

namespace veldrano::testing {

template <typename Operation>
int failure_of(Operation&& operation) {
  try {
    operation();
  } catch (const Failure& failure) {
    return failure.number;
  }
  return 0;
}

}  // namespace veldrano::testing
