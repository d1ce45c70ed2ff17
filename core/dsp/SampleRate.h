#pragma once
// Sample rates reach the signal code from files, models and callers: one check
// stops a zero, negative or non-finite rate before it divides or sizes a buffer.

namespace talmera::detail {

// Throws std::runtime_error "invalid sample rate: <rate>" unless rate is
// finite and above zero.
void checkSampleRate(double rate);

}  // namespace talmera::detail
