#pragma once
// The site the unit tests pass to the services: an address no place of the program has.

#include "services/failure.hpp"

namespace veldrano {

inline constexpr Site kTestSite{0xFFFF, 0xFFFF};

}  // namespace veldrano
