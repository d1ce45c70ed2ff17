/*
 * Rejects NaN, infinities, zero and negative rates, printing the rate into the thrown message.
 */
#include "dsp/SampleRate.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace talmera::detail {

void checkSampleRate(double rate) {
    if (std::isfinite(rate) && rate > 0.0)
        return;
    std::ostringstream text;
    text << "invalid sample rate: " << rate;
    throw std::runtime_error(text.str());
}

}  // namespace talmera::detail
