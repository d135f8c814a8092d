#include "services/text.hpp"

#include <cmath>
#include <new>

namespace veldrano {

namespace {

// Runs make() and turns a failed allocation into 14 at the caller's place.
template <typename Make>
auto with_string_space(Make make, Site site) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    raise_failure(err::kOutOfStringSpace, site);
  }
}

String copy_of(std::string_view s, Site site) {
  return with_string_space([&] { return String(s); }, site);
}

// Round to nearest, ties to even, by explicit rule so that the floating-point environment's
// rounding mode plays no part. Exact: a float and its floor are exact doubles.
double round_half_even(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) return below + 1.0;
  return below;
}

}  // namespace

String upper(std::string_view s, Site site) {
  String out;
  upper_into(s, out, site);
  return out;
}

String right(std::string_view s, int n, Site site) {
  if (n < 0) raise_failure(err::kIllegalFunctionCall, site);
  const auto count = static_cast<std::size_t>(n);
  return copy_of(count >= s.size() ? s : s.substr(s.size() - count), site);
}

String concat(std::string_view a, std::string_view b, Site site) {
  if (a.size() + b.size() > kMaxStringLength) raise_failure(err::kIllegalFunctionCall, site);
  return with_string_space(
      [&] {
        String out;
        out.reserve(a.size() + b.size());
        out.append(a).append(b);
        return out;
      },
      site);
}

void assign(String& variable, std::string_view value, Site site) {
  // std::string::assign copies from an overlapping range correctly and, when it has to
  // allocate, leaves the variable as it was if the allocation fails.
  with_string_space([&] { variable.assign(value.data(), value.size()); }, site);
}

std::int16_t to_index(Counter c, Site site) {
  if (!std::isfinite(c)) raise_failure(err::kOverflow, site);
  const double rounded = round_half_even(c);
  if (rounded < -32768.0 || rounded > 32767.0) raise_failure(err::kOverflow, site);
  return static_cast<std::int16_t>(rounded);
}

std::size_t StringTable::converted_index(Counter c, Site site) {
  return checked(to_index(c, site), site);
}

}  // namespace veldrano
