#include "conversion/ConvertedTakeName.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace talmera {
namespace {

juce::File folderOf(const test::ScratchDir& scratch) { return juce::File(scratch.path().string()); }

TEST(ConvertedTakeName, TagFromTheModelFileName) {
    const struct {
        const char* model;
        const char* tag;
    } cases[] = {
        {"/m/Alto Voice.pth", "Alto_Voice"},
        {"/m/tenor.onnx", "tenor"},
        {"/m/a:b?c*d.pth", "abcd"},
        {"/m/An extremely long voice model name.pth", "An_extremely_long_voice_"},
    };
    for (const auto& c : cases) EXPECT_EQ(convertedTakeTag(juce::File(c.model)), c.tag) << c.model;
    EXPECT_EQ(convertedTakeTag(juce::File()), "");
}

TEST(ConvertedTakeName, FirstTakeOfAnInstanceIsNumberOne) {
    test::ScratchDir scratch;
    const auto dry = folderOf(scratch).getChildFile("capture_1700000000000.wav");
    std::atomic<int> counter{0};
    EXPECT_EQ(nextConvertedTakeFile(dry, "Alto_Voice", counter).getFullPathName(),
              folderOf(scratch).getChildFile("capture_1700000000000_Alto_Voice_r1.wav").getFullPathName());
    EXPECT_EQ(nextConvertedTakeFile(dry, "", counter).getFileName(), "capture_1700000000000_r2.wav");
    EXPECT_EQ(counter.load(), 2);
}

TEST(ConvertedTakeName, NumbersSkipTakesAlreadyOnDisk) {
    test::ScratchDir scratch;
    const auto folder = folderOf(scratch);
    const auto dry = folder.getChildFile("capture_5.wav");
    ASSERT_TRUE(folder.getChildFile("capture_5_v_r1.wav").create().wasOk());
    ASSERT_TRUE(folder.getChildFile("capture_5_v_r2.wav").create().wasOk());
    std::atomic<int> counter{0};  // a fresh instance on a reopened project
    EXPECT_EQ(nextConvertedTakeFile(dry, "v", counter).getFileName(), "capture_5_v_r3.wav");
    EXPECT_EQ(counter.load(), 3);
    // Files of another tag do not hold the number back.
    EXPECT_EQ(nextConvertedTakeFile(dry, "w", counter).getFileName(), "capture_5_w_r4.wav");
}

TEST(ConvertedTakeName, ReadsTheCaptureStemBackOnlyFromTakeNames) {
    const struct {
        const char* name;
        const char* stem;  // nullptr: not a converted take's name
    } cases[] = {
        {"capture_1700000000000_Alto_Voice_r1.wav", "capture_1700000000000"},
        {"capture_12_r3.wav", "capture_12"},
        {"capture_12_r3_r4.wav", "capture_12"},
        {"capture_12_5_r3.wav", "capture_12"},
        {"capture_12.wav", nullptr},
        {"capture_12_r.wav", nullptr},
        {"capture_12_rx.wav", nullptr},
        {"capture__r3.wav", nullptr},
        {"capture_12x_r3.wav", nullptr},
        {"capture_12__r3.wav", nullptr},
        {"capture_12_a b_r3.wav", nullptr},
        {"capture_12_abcdefghijklmnopqrstuvwxy_r3.wav", nullptr},  // tag of 25
        {"capture_12_a;b_r3.wav", nullptr},
        {"capture_12_r3.WAV", nullptr},
        {"notes_12_r3.wav", nullptr},
        {"passwd", nullptr},
    };
    for (const auto& c : cases) {
        const auto stem = captureStemOfConvertedTake(c.name);
        if (c.stem == nullptr)
            EXPECT_FALSE(stem.has_value()) << c.name;
        else
            EXPECT_EQ(stem.value_or("-"), c.stem) << c.name;
    }
}

TEST(ConvertedTakeName, CaptureTakeNames) {
    for (const char* name : {"capture_1.wav", "capture_1700000000000.wav"})
        EXPECT_TRUE(isCaptureTakeName(name)) << name;
    for (const char* name : {"capture_.wav", "capture_1.aiff", "capture_1_r1.wav", "song.wav", "capture_-1.wav"})
        EXPECT_FALSE(isCaptureTakeName(name)) << name;
}

}  // namespace
}  // namespace talmera
