/*
 * Records time spent in named stages, each measured since construction or the previous mark, and
 * prints them on one stderr line at destruction, only when QUENDA_PROFILE is set at construction.
 */
#include "StageProf.h"

#include <cstdio>
#include <cstdlib>

namespace talmera {

bool profilingOn() { return std::getenv("QUENDA_PROFILE") != nullptr; }

StageProf::StageProf() : enabled_(profilingOn()), last_(std::chrono::steady_clock::now()) {}

StageProf::~StageProf() {
    if (enabled_) std::fprintf(stderr, "prof:%s\n", text_.c_str());
}

void StageProf::mark(const char* name) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Nanoseconds divided by 1e6 give milliseconds, printed rounded, as in " decode=12".
    const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count()) / 1e6;
    char entry[64];
    std::snprintf(entry, sizeof entry, " %s=%.0f", name, ms);
    text_ += entry;
    last_ = now;
}

}  // namespace talmera
