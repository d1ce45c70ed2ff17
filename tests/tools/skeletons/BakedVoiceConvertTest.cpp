// A real-size v2 40 kHz checkpoint baked through its dynamic skeleton converts
// a take through talmera-convd from end to end.

#include <gtest/gtest.h>

#include "../../engine/ConvertedTake.h"
#include "EngineBake.h"
#include "ScopedEnv.h"
#include "VoiceConfigs.h"
#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talmera::test {
namespace {

constexpr double kRate = 44100.0;

// A second and a half of silence, two seconds of a voiced tone with an
// overtone, then another second and a half of silence.
std::vector<float> voicedTake() {
    std::vector<float> take(std::size_t(5.0 * kRate), 0.0f);
    for (std::size_t i = std::size_t(1.5 * kRate); i < std::size_t(3.5 * kRate); ++i) {
        const double t = double(i) / kRate;
        take[i] = float(0.3 * std::sin(2.0 * std::numbers::pi * 160.0 * t) +
                        0.15 * std::sin(4.0 * std::numbers::pi * 160.0 * t));
    }
    return take;
}

float peak(const std::vector<float>& x, double from, double to) {
    float p = 0.0f;
    for (std::size_t i = std::size_t(from * kRate); i < std::size_t(to * kRate); ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

// The converted phrase reaches a little beyond the voice on both sides; the
// rest of the take stays silent.
TEST(BakedVoiceConvert, ConvertsAVoicedTakeWithSilenceKept) {
    ScratchDir scratch;
    ScopedEnv data("XDG_DATA_HOME", scratch.path().string());
    const VoiceConfig& v2at40 = kVoiceConfigs[4];
    const auto voice = scratch / "voice.onnx";
    ASSERT_EQ(bakeThroughEngine({bakeLine("b", voiceCheckpoint(v2at40), skeletonFile(v2at40, 0), voice)}),
              std::vector<std::string>{"D\tb\tok\t-\t0"});

    const std::vector<float> take = voicedTake();
    const std::string input = (scratch / "take.wav").string();
    const std::string output = (scratch / "converted.wav").string();
    ASSERT_TRUE(saveWavMono(input, take, kRate));
    EngineProcess engine;
    ASSERT_EQ(engine.readLine(), "READY\t1");
    // Fields: content encoder, voice, no pitch model, no bank, no transpose,
    // index 0, protect 0.33, the CPU, latent noise on, 4 s windows, 0.2 s
    // crossfade, the input's rate, 2 threads.
    ASSERT_TRUE(engine.send("CONVERT\tc\t" + input + "\t" + output + "\t" +
                            fixtureFile("make_models.py", "contentvec_768.onnx").string() + "\t" + voice.string() +
                            "\t-\t-\t0\t0\t0.33\t0\t0\t4.0\t0.2\t0\t2"));
    std::string done;
    while (auto line = engine.readLine()) {
        if (line->rfind("P\tc\t", 0) == 0) continue;
        done = *line;
        break;
    }
    EXPECT_EQ(done.rfind("D\tc\t40000.000000\tCPU\t", 0), 0u) << done;
    ASSERT_TRUE(engine.send("QUIT"));
    EXPECT_EQ(engine.waitForExit(), 0);

    const std::vector<float> converted = readConvertedTake(output, kRate, take.size());
    ASSERT_EQ(converted.size(), take.size());
    EXPECT_GT(peak(converted, 1.8, 3.2), 0.01f);
    EXPECT_EQ(peak(converted, 0.0, 1.0), 0.0f);
    EXPECT_EQ(peak(converted, 4.0, 5.0), 0.0f);
}

}  // namespace
}  // namespace talmera::test
