#pragma once
// Stage timer of one call: with QUENDA_PROFILE set, each mark notes the time
// since the previous one, and the whole line "prof: name=ms ..." goes to
// standard error when the timer ends (also when the call throws).

#include <chrono>
#include <string>

namespace talmera {

class StageProf {
public:
    StageProf();
    ~StageProf();
    StageProf(const StageProf&) = delete;
    StageProf& operator=(const StageProf&) = delete;

    void mark(const char* name);
    bool enabled() const { return enabled_; }

private:
    bool enabled_;
    std::chrono::steady_clock::time_point last_;
    std::string text_;
};

// QUENDA_PROFILE is set (any value).
bool profilingOn();

}  // namespace talmera
