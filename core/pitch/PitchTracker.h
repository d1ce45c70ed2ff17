#pragma once
// Pitch without a pitch model, and repair of a fresh pitch track. Tracks hold
// one single-precision Hz value per 10 ms frame at 16 kHz; 0 means unvoiced.
//
// Pure functions over their arguments, except conditionTrack, which reads the
// environment; all are safe on several threads at once.

#include <cstdint>
#include <vector>

namespace talmera::f0 {

// Autocorrelation tracker: exactly `frames` values for the 16 kHz signal.
// Frame t is a 1024-sample Hann window centred on sample 160 t; it is voiced
// when its normalised autocorrelation peaks at 0.3 or more between 50 and
// 1000 Hz.
std::vector<float> trackAcf(const std::vector<float>& samples16k, std::int64_t frames);

// Repairs a track in place: octave jumps of up to 6 frames, unvoiced gaps of
// up to 3 frames between close pitches, and voiced blips of 1 or 2 frames
// amid silence. Returns the number of frames changed.
int repairTrack(std::vector<float>& track);

// The repair as a conversion window applies it: skipped when
// QUENDA_NO_F0_CLEAN is set (read on every call); with QUENDA_PROFILE set a
// repair of at least one frame is reported on standard error as
// "[cond] pitch track: N frame(s) repaired". Returns the number of frames
// changed.
int conditionTrack(std::vector<float>& track);

}  // namespace talmera::f0
