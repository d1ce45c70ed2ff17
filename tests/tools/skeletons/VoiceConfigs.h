#pragma once
// The six configurations of the standard synthesizer, the skeletons the build
// made for them and the real-size checkpoints the tests make.

#include "Fixtures.h"

#include <array>
#include <filesystem>
#include <ostream>
#include <string>

namespace talmera::test {

struct VoiceConfig {
    const char* version;
    const char* sr;
    int rate;
    int dim;
    int keys;  // tensors of the checkpoint's weight dict

    std::string name() const { return std::string(version) + "_" + sr; }
    int hop() const { return rate / 100; }
};

inline constexpr std::array<VoiceConfig, 6> kVoiceConfigs{{
    {"v1", "32k", 32000, 256, 516},
    {"v1", "40k", 40000, 256, 457},
    {"v1", "48k", 48000, 256, 516},
    {"v2", "32k", 32000, 768, 457},
    {"v2", "40k", 40000, 768, 457},
    {"v2", "48k", 48000, 768, 457},
}};

// Test names and messages show the configuration by name.
inline void PrintTo(const VoiceConfig& config, std::ostream* os) { *os << config.name(); }

// Frame counts of the fixed-length skeletons; 0 stands for the dynamic one.
inline constexpr std::array<int, 4> kSkeletonLengths{0, 300, 600, 1200};

inline std::filesystem::path skeletonFile(const VoiceConfig& config, int frames) {
    const std::string length = frames == 0 ? "dyn" : "b" + std::to_string(frames);
    return std::filesystem::path(QUENDA_SKELETON_DIR) / ("rvc_" + config.name() + "_" + length + ".tlsk");
}

inline std::filesystem::path voiceFixture(const std::string& name) {
    return fixtureFile("make_voice_checkpoints.py", name);
}

inline std::filesystem::path voiceCheckpoint(const VoiceConfig& config) { return voiceFixture(config.name() + ".pth"); }

}  // namespace talmera::test
