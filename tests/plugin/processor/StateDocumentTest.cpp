/*
 * Tests the pieces of the saved state document one at a time: REGION trees written by regionTree
 * and read by readRegion, the session folder and model file read from the root, and the clearing
 * of unusable parameter values. Trees go through XML text first, as in a host's project. Most
 * cases pin down readRegion's rules. A bad number drops the whole region, and a capture path that
 * does not fit clears only the capture. A converted path that does not fit its capture drops the
 * region.
 */
#include "processor/StateDocument.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <map>

namespace talmera {
namespace {

// Through text and back, as a host's project keeps it.
juce::ValueTree throughText(const juce::ValueTree& tree) {
    // After this every property is a string, so readRegion must parse text rather than rely on
    // stored types.
    return juce::ValueTree::fromXml(tree.toXmlString());
}

// dir is built from scratch's path, so scratch must stay declared first.
struct Folder {
    test::ScratchDir scratch;
    juce::File dir{scratch.path().string()};
    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }
};

TEST(StateDocument, RegionsReadBackAsWritten) {
    Folder f;
    const auto dry = f.file("capture_1700000000000.wav");
    const auto conv = f.file("capture_1700000000000_Alto_Voice_r2.wav");
    // Covers a start above 32 bits, a fractional and a 1e6 rate, no converted file, no status
    // (must read back as none) and no capture.
    const SavedRegion cases[] = {
        {5'000'000'000LL, 123'456, 44100.0, dry, conv, Region::Converted},
        {0, 1, 88200.5, dry, {}, Region::Pending},
        {7, 8, 48000.0, dry, conv, Region::Stale},
        {9, 10, 22050.0, dry, {}, Region::Failed},
        {11, 12, 96000.0, dry, conv, std::nullopt},
        {13, 14, 1e6, {}, conv, Region::Converted},
    };
    for (const auto& saved : cases) {
        const auto tree = regionTree(saved);
        const auto read = readRegion(throughText(tree));
        ASSERT_TRUE(read.has_value()) << tree.toXmlString();
        EXPECT_EQ(read->start, saved.start);
        EXPECT_EQ(read->length, saved.length);
        EXPECT_EQ(read->sampleRate, saved.sampleRate);
        EXPECT_EQ(read->dryFile, saved.dryFile);
        EXPECT_EQ(read->convertedFile, saved.convertedFile);
        EXPECT_EQ(read->status, saved.status);
    }
}

TEST(StateDocument, RegionAttributesInTheirOrder) {
    const SavedRegion region{5'000'000'000LL, 10, 88200.5, juce::File("/s/capture_1.wav"),
                             juce::File("/s/capture_1_r1.wav"), Region::Stale};
    // Attributes come out in a fixed order, with start in full digits and the fractional rate
    // unrounded.
    EXPECT_EQ(regionTree(region).toXmlString(juce::XmlElement::TextFormat().singleLine().withoutHeader()),
              "<REGION start=\"5000000000\" length=\"10\" sr=\"88200.5\" dry=\"/s/capture_1.wav\" "
              "conv=\"/s/capture_1_r1.wav\" status=\"stale\"/>");
}

TEST(StateDocument, MissingStartAndRateTakeTheirDefaults) {
    juce::ValueTree tree("REGION");
    tree.setProperty("length", 100, nullptr);
    // Only length is set: start reads as 0, the rate as 48000 and the status as absent.
    const auto read = readRegion(tree);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->start, 0);
    EXPECT_EQ(read->sampleRate, 48000.0);
    EXPECT_FALSE(read->status.has_value());
}

TEST(StateDocument, HostileRegions) {
    Folder f;
    // Dropped: no region at all; WithoutCapture: the region is kept with an empty capture path;
    // Kept: the capture path survives too.
    enum Outcome { Dropped, WithoutCapture, Kept };
    const auto dry = f.file("capture_5.wav").getFullPathName();
    const auto conv = f.file("capture_5_v_r1.wav").getFullPathName();
    const auto elsewhere = f.file("other").getChildFile("capture_5_v_r1.wav").getFullPathName();
    // The rows bound each field: start must be a whole non-negative number whose end fits in 64
    // bits; length above 0; the rate finite, above 0, at most 1e6 and plain digits; the capture an
    // absolute capture_ WAV; the converted file empty or named after the capture in its folder.
    const struct {
        const char* attribute;
        juce::String value;
        Outcome outcome;
    } cases[] = {
        {"start", "-1", Dropped},
        {"start", "9223372036854775807", Dropped},  // end past the 64-bit range
        {"start", "9223372036854775808", Dropped},
        {"start", "12abc", Dropped},
        {"start", "", Dropped},
        {"length", "0", Dropped},
        {"length", "-5", Dropped},
        {"sr", "nan", Dropped},
        {"sr", "inf", Dropped},
        {"sr", "0", Dropped},
        {"sr", "-48000", Dropped},
        {"sr", "1000000.5", Dropped},
        {"sr", "48000Hz", Dropped},
        {"sr", "1e6", Kept},
        {"dry", "capture_5.wav", WithoutCapture},
        {"dry", "~/capture_5.wav", WithoutCapture},
        {"dry", "/home/u/Music/song.wav", WithoutCapture},
        {"dry", "/s/capture_5.aiff", WithoutCapture},
        {"dry", "", WithoutCapture},
        {"conv", "/etc/passwd", Dropped},
        {"conv", "/dev/zero", Dropped},
        {"conv", "capture_5_v_r1.wav", Dropped},
        {"conv", elsewhere, Dropped},
        {"conv", f.file("capture_6_v_r1.wav").getFullPathName(), Dropped},
        {"conv", "", Kept},
    };
    for (const auto& c : cases) {
        // A valid region, of which each case overrides exactly one attribute.
        juce::ValueTree tree("REGION");
        tree.setProperty("start", 100, nullptr);
        tree.setProperty("length", 50, nullptr);
        tree.setProperty("sr", 48000.0, nullptr);
        tree.setProperty("dry", dry, nullptr);
        tree.setProperty("conv", conv, nullptr);
        tree.setProperty(c.attribute, c.value, nullptr);
        const auto read = readRegion(tree);
        const auto what = juce::String(c.attribute) + "=" + c.value;
        if (c.outcome == Dropped) {
            EXPECT_FALSE(read.has_value()) << what;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << what;
        // A refused capture leaves an empty path while the region itself survives.
        EXPECT_EQ(read->dryFile.getFullPathName(), c.outcome == Kept ? dry : "") << what;
    }
}

TEST(StateDocument, ConvertedTakeWithoutCaptureMayLieAnywhere) {
    juce::ValueTree tree("REGION");
    tree.setProperty("length", 50, nullptr);
    // The capture path is refused here, and with no capture to match against, a converted file in
    // any folder is kept.
    tree.setProperty("dry", "/etc/passwd", nullptr);
    tree.setProperty("conv", "/elsewhere/capture_9_r4.wav", nullptr);
    const auto read = readRegion(tree);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->dryFile, juce::File());
    EXPECT_EQ(read->convertedFile.getFullPathName(), "/elsewhere/capture_9_r4.wav");
}

TEST(StateDocument, UnknownStatusCountsAsPending) {
    juce::ValueTree tree("REGION");
    tree.setProperty("length", 50, nullptr);
    // "converting" is not one of the statuses regionTree writes, so readRegion reads it as
    // Pending.
    tree.setProperty("status", "converting", nullptr);
    EXPECT_EQ(readRegion(tree)->status, Region::Pending);
}

// The root's paths are taken only for what they must name.
TEST(StateDocument, SessionFolderAndModelOnlyWhenTheyAreOnes) {
    Folder f;
    // A folder with the session name and one without it, plus a folder named like a model, to tell
    // names from kinds.
    ASSERT_TRUE(f.file("sess_1733000000000").createDirectory().wasOk());
    ASSERT_TRUE(f.file("sess_x").createDirectory().wasOk());
    ASSERT_TRUE(f.file("dir.onnx").createDirectory().wasOk());
    // Files for the model cases, and sess_2 as a file where a folder is needed.
    for (const char* name : {"sess_2", "a.onnx", "b.pth", "C.ONNX", "d.wav", "e.index"})
        ASSERT_TRUE(f.file(name).create().wasOk());
    const auto path = [&f](const char* name) { return f.file(name).getFullPathName(); };
    const struct {
        const char* attribute;
        juce::String path;
        bool taken;
    } cases[] = {
        {"sessionDir", path("sess_1733000000000"), true},
        {"sessionDir", path("sess_x"), false},
        {"sessionDir", path("sess_2"), false},  // a file
        {"sessionDir", path("sess_3"), false},  // gone
        {"sessionDir", "sess_1733000000000", false},
        {"sessionDir", "", false},
        {"modelPath", path("a.onnx"), true},
        {"modelPath", path("b.pth"), true},
        {"modelPath", path("C.ONNX"), true},
        {"modelPath", path("d.wav"), false},
        {"modelPath", path("e.index"), false},
        {"modelPath", path("dir.onnx"), false},
        {"modelPath", path("gone.onnx"), false},
        {"modelPath", "a.onnx", false},
    };
    for (const auto& c : cases) {
        juce::ValueTree root("TALMERA_STATE");
        root.setProperty(c.attribute, c.path, nullptr);
        const auto read = juce::String(c.attribute) == "sessionDir" ? readSessionDir(root) : readModelFile(root);
        EXPECT_EQ(read.getFullPathName(), c.taken ? c.path : "") << c.attribute << " " << c.path;
    }
}

TEST(StateDocument, NonFiniteParameterValuesAreDropped) {
    // Each value doubles as its PARAM's id, so the expectation is looked up by id; 1e300 is
    // dropped along with the infinities and NaN.
    const std::map<juce::String, bool> keeps = {
        {"nan", false}, {"inf", false}, {"-inf", false}, {"1e300", false},
        {"0.5", true},  {"-24", true},  {"abc", true},  // reads as 0, as the parameter tree reads it
    };
    juce::ValueTree params("PARAMS");
    for (const auto& [value, kept] : keeps)
        params.appendChild(juce::ValueTree("PARAM", {{"id", value}, {"value", value}}), nullptr);
    // Only the value property is removed, the PARAM itself stays, which is why hasProperty is what
    // is checked.
    removeNonFiniteParamValues(params);
    for (const auto& param : params) {
        const auto id = param.getProperty("id").toString();
        EXPECT_EQ(param.hasProperty("value"), keeps.at(id)) << id;
    }
}

}  // namespace
}  // namespace talmera
