#pragma once
// Steady-noise reduction: removes stationary background noise (hum, hiss, room
// tone) with a short-time spectral gain. The noise spectrum is estimated from
// the quiet frames of the take itself; each frame is attenuated bin by bin
// with a decision-directed Wiener-type gain, never by more than `floorDb`.
//
// Pure: no state, no environment; safe to call from several threads at once.

#include <vector>

namespace talmera {

// Returns a new signal of exactly the input's length. A floor of 0 dB or less,
// or a take shorter than four analysis frames, returns an unchanged copy.
// Throws std::runtime_error for a zero, negative or non-finite rate.
std::vector<float> reduceSteadyNoise(const std::vector<float>& samples, double rate, double floorDb);

}  // namespace talmera
