/*
 * Tests the names of converted takes. nextConvertedTakeFile puts "<capture stem>_<tag>_r<n>.wav"
 * next to the dry capture, and convertedTakeTag makes the tag from the model's file name. The
 * shared atomic counter moves past numbers already taken on disk. captureStemOfConvertedTake reads
 * the capture stem back from such a name, and isCaptureTakeName recognises the raw capture names.
 */
#include "conversion/ConvertedTakeName.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace talmera {
namespace {

// Turns the scratch directory's path into a juce::File so it can be compared with the folder of
// the returned take.
juce::File folderOf(const test::ScratchDir& scratch) { return juce::File(scratch.path().string()); }

// Reads the byte literals as UTF-8, so names that are not ASCII are compared as characters.
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }

// The cases show these rules. Only the last extension goes, spaces become underscores, dots stay,
// and ':', '?' and '*' are dropped. The tag is cut to 24 characters, not bytes: "An extremely long
// voice model name" keeps "An_extremely_long_voice_". A four-byte character in 24th place stays
// whole.
TEST(ConvertedTakeName, TakeNamesKeepTheWholeStemOfTheModel) {
    const struct {
        const char* model;
        const char* take;  // the first converted take of capture_1700000000000.wav
    } cases[] = {
        {"Alto Voice.pth", "capture_1700000000000_Alto_Voice_r1.wav"},
        {"Singer v1.2.pth", "capture_1700000000000_Singer_v1.2_r1.wav"},
        {"voice.v2.final.onnx", "capture_1700000000000_voice.v2.final_r1.wav"},
        {"...pth", "capture_1700000000000_.._r1.wav"},
        {".hidden.pth", "capture_1700000000000_.hidden_r1.wav"},
        {"a:b?c*d.pth", "capture_1700000000000_abcd_r1.wav"},
        {"S\xc3\xa4ngerin \xc3\x96z.pth", "capture_1700000000000_S\xc3\xa4ngerin_\xc3\x96z_r1.wav"},
        {"An extremely long voice model name.pth", "capture_1700000000000_An_extremely_long_voice__r1.wav"},
        // 24 letters of two bytes each are kept whole; the 25th goes.
        {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"
         "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"
         "\xc3\xa4\xc3\xb6.pth",
         "capture_1700000000000_"
         "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"
         "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"
         "_r1.wav"},
        // A letter of four bytes at the cut.
        {"abcdefghijklmnopqrstuvw\xf0\x9f\x8e\xa4x.pth", "capture_1700000000000_abcdefghijklmnopqrstuvw\xf0\x9f\x8e\xa4_r1.wav"},
    };
    test::ScratchDir scratch;
    const auto folder = folderOf(scratch);
    const auto dry = folder.getChildFile("capture_1700000000000.wav");
    for (const auto& c : cases) {
        const juce::String model = utf8(c.model);
        std::atomic<int> counter{0};
        // A fresh counter for each case makes each take "_r1". The "/m" folder only supplies a
        // file whose name gives the tag.
        const auto take = nextConvertedTakeFile(dry, convertedTakeTag(juce::File("/m").getChildFile(model)), counter);
        EXPECT_EQ(take.getParentDirectory(), folder) << model;
        EXPECT_EQ(take.getFileName(), utf8(c.take)) << model;
        // The name must stay valid UTF-8, so the cut may never split a multibyte character.
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(take.getFileName().toRawUTF8(), 1 << 16)) << model;
        // A saved project names the take; restoring reads its capture back.
        EXPECT_EQ(captureStemOfConvertedTake(take.getFileName()).value_or("-"), "capture_1700000000000") << model;
    }
    // Without a model file the tag is empty.
    EXPECT_EQ(convertedTakeTag(juce::File()), "");
}

TEST(ConvertedTakeName, FirstTakeOfAnInstanceIsNumberOne) {
    test::ScratchDir scratch;
    const auto dry = folderOf(scratch).getChildFile("capture_1700000000000.wav");
    std::atomic<int> counter{0};
    EXPECT_EQ(nextConvertedTakeFile(dry, "Alto_Voice", counter).getFullPathName(),
              folderOf(scratch).getChildFile("capture_1700000000000_Alto_Voice_r1.wav").getFullPathName());
    // No model: an empty tag, and no "_" for it.
    EXPECT_EQ(nextConvertedTakeFile(dry, "", counter).getFileName(), "capture_1700000000000_r2.wav");
    EXPECT_EQ(counter.load(), 2);
}

TEST(ConvertedTakeName, NumbersSkipTakesAlreadyOnDisk) {
    test::ScratchDir scratch;
    const auto folder = folderOf(scratch);
    const auto dry = folder.getChildFile("capture_5.wav");
    // Takes r1 and r2 are already on disk, so a counter starting at 0 must skip to r3 and keep 3.
    ASSERT_TRUE(folder.getChildFile("capture_5_v_r1.wav").create().wasOk());
    ASSERT_TRUE(folder.getChildFile("capture_5_v_r2.wav").create().wasOk());
    std::atomic<int> counter{0};  // a fresh instance on a reopened project
    EXPECT_EQ(nextConvertedTakeFile(dry, "v", counter).getFileName(), "capture_5_v_r3.wav");
    EXPECT_EQ(counter.load(), 3);
    // Files of another tag do not hold the number back.
    EXPECT_EQ(nextConvertedTakeFile(dry, "w", counter).getFileName(), "capture_5_w_r4.wav");
}

// A name is accepted as a take only if it is "capture_" plus digits, then an optional tag of at
// most 24 characters with no space or ';', then "_r" and digits with a lowercase ".wav". In
// "capture_12_r3_r4.wav" the tag is "r3", and in "capture_12_5_r3.wav" it is "5".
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

// Only "capture_", one or more digits and ".wav" count: no take suffix, no minus sign and no other
// extension.
TEST(ConvertedTakeName, CaptureTakeNames) {
    for (const char* name : {"capture_1.wav", "capture_1700000000000.wav"})
        EXPECT_TRUE(isCaptureTakeName(name)) << name;
    for (const char* name : {"capture_.wav", "capture_1.aiff", "capture_1_r1.wav", "song.wav", "capture_-1.wav"})
        EXPECT_FALSE(isCaptureTakeName(name)) << name;
}

}  // namespace
}  // namespace talmera
