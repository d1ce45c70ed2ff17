// The conversion engine's small helpers: engine presence, status texts, the
// warm-up's noise and its private folder.

#include "ScopedEnv.h"
#include "ScratchHome.h"
#include "conversion/ConversionEngine.h"
#include "conversion/StatusText.h"
#include "conversion/WarmUpFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace talmera {
namespace {

// Presence is read from the path in QUENDA_CONVD. Both files are the same shell script, and only
// one has the execute bit.
TEST(EnginePresence, NeedsAnExecutableFile) {
    test::ScratchHome home;
    const juce::File dir = home.folder("bin");
    const juce::File runnable = dir.getChildFile("convd");
    const juce::File plain = dir.getChildFile("convd-plain");
    ASSERT_TRUE(runnable.replaceWithText("#!/bin/sh\n"));
    ASSERT_TRUE(runnable.setExecutePermission(true));
    ASSERT_TRUE(plain.replaceWithText("#!/bin/sh\n"));
    const struct {
        juce::File program;
        bool present;
    } cases[] = {
        {runnable, true},
        {plain, false},  // no execute bit: not an engine that crashes on every job
        {dir, false},
        {dir.getChildFile("missing"), false},
    };
    for (const auto& c : cases) {
        // Each case points QUENDA_CONVD at its own path before the question is asked.
        test::ScopedEnv convd("QUENDA_CONVD", c.program.getFullPathName().toStdString());
        EXPECT_EQ(ConversionEngine::enginePresent(), c.present) << c.program.getFullPathName();
    }
}

// These cases show the rules. Parts are joined with " + ", the provider is upper-cased and added
// unless it is exactly "CPU", and "(ISOLATED)" follows when the last flag is set. An error is
// upper-cased behind "CONVERT FAILED: " and cut: here 27 characters become 26, so the whole text
// is 42.
TEST(StatusText, NamesTheModelSetAndCutsErrors) {
    const struct {
        juce::String text;
        const char* expected;
    } cases[] = {
        {status::modelSet(true, true, "CoreML", true), "RVC ONNX + RMVPE + INDEX + COREML (ISOLATED)"},
        {status::modelSet(true, true, "CPU", true), "RVC ONNX + RMVPE + INDEX (ISOLATED)"},
        {status::modelSet(false, false, "", true), "RVC ONNX (ISOLATED)"},
        {status::modelSet(true, false, "CoreML", false), "RVC ONNX + RMVPE + COREML"},
        {status::modelSet(false, true, "cpu", false), "RVC ONNX + INDEX + CPU"},  // only exactly "CPU" is left out
        {status::convertFailed("path contains a tab/newline"), "CONVERT FAILED: PATH CONTAINS A TAB/NEWLIN"},
        {status::convertFailed("cancelled"), "CONVERT FAILED: CANCELLED"},
        {status::convertFailed(""), "CONVERT FAILED: "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, juce::String::fromUTF8(c.expected));
}

// The match is exact, sample by sample, so any change to the seed, the length of 24000 or the
// 0.005 scale breaks it.
TEST(WarmUpNoise, IsTheFramework1234SequenceAtFiveThousandths) {
    const auto noise = WarmUpFiles::noise();
    ASSERT_EQ(noise.getNumChannels(), 1);
    ASSERT_EQ(noise.getNumSamples(), 24000);
    juce::Random random(1234);
    float peak = 0.0f;
    for (int i = 0; i < noise.getNumSamples(); ++i) {
        // This maps nextFloat's [0, 1) onto [-1, 1) before scaling, so each sample lies within
        // ±0.005.
        const float expected = (2.0f * random.nextFloat() - 1.0f) * 0.005f;
        ASSERT_EQ(noise.getSample(0, i), expected) << i;
        peak = std::max(peak, std::abs(expected));
    }
    // A peak just under 0.005 shows that the full range is used, not a smaller scale.
    EXPECT_GT(peak, 0.0049f);
}

// Two instances in one scope must get different folders, and both folders must be gone once the
// instances are destroyed.
TEST(WarmUpFolder, IsPrivateOnePerInstanceAndGoesWithIt) {
    juce::File first, second;
    {
        WarmUpFiles a, b;
        first = a.folder();
        second = b.folder();
        ASSERT_TRUE(first.isDirectory());
        ASSERT_TRUE(second.isDirectory());
        EXPECT_NE(first, second);
        EXPECT_EQ(a.input().getParentDirectory(), first);
        EXPECT_EQ(a.input().getFileName(), "quenda-warm-in.wav");
        EXPECT_EQ(a.output().getFileName(), "quenda-warm-out.wav");
        EXPECT_EQ(a.folder(), first);  // made once
        struct stat info {};
        ASSERT_EQ(::stat(first.getFullPathName().toRawUTF8(), &info), 0);
        // The mask keeps only the permission bits, so the folder must be readable and writable by
        // its owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // A file is left inside, so removal must also work on a folder that is not empty.
        ASSERT_TRUE(a.input().replaceWithText("left behind"));
    }
    EXPECT_FALSE(first.exists());
    EXPECT_FALSE(second.exists());
}

}  // namespace
}  // namespace talmera
