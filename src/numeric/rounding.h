// Where the output's rounding happens. Every stored quantity is a float; each expression is
// evaluated in double from its float operands and rounded to float once, where its result is
// stored. These helpers name both ends of that rule, so that the conversions that define the
// output stand apart from the ones that only convert a count or an index.
#pragma once

#include <cstdint>

namespace hushband {

// A float operand widened to double for an expression evaluated in double; exact.
constexpr double wide(float value) { return static_cast<double>(value); }
// Only floats are widened this way; a count or a double goes through its own conversion.
double wide(double) = delete;
double wide(int32_t) = delete;
double wide(int64_t) = delete;

// The result of an expression evaluated in double, stored as float: rounded once, to nearest.
constexpr float storedAsFloat(double value) { return static_cast<float>(value); }
float storedAsFloat(float) = delete;

} // namespace hushband
