#pragma once
// The 16 kHz analysis copy of a conditioned window loses everything under
// 48 Hz (rumble and offsets the content encoder would read as voice), without
// any phase shift, so the features stay aligned with the pitch track.

#include <vector>

namespace talmera::detail {

// 5th-order Butterworth high-pass at 48 Hz (16 kHz), run forward and backward
// over an odd extension of up to 1600 samples at each end. Signals of fewer
// than 8 samples are left as they are.
void highPassZeroPhase(std::vector<float>& samples16k);

}  // namespace talmera::detail
