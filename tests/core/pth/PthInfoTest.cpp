/*
 * Runs inspectPth on checkpoint fixtures and checks each reported field. It also checks the
 * failure shape: ok is false, error holds the exception text, and every other field keeps its
 * default.
 */
#include "pth/PthInfo.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmera::pth {
namespace {

// Returns the path of a fixture, by name, from those produced by make_checkpoints.py.
std::string fixture(const std::string& name) { return test::fixtureFile("make_checkpoints.py", name).string(); }

struct Expected {
    const char* file;
    const char* version;
    // sr is the label text and sampleRate is its number, and both stay empty or 0 when the
    // checkpoint gives no usable rate.
    const char* sr;
    std::int32_t sampleRate;
    bool f0;
    std::int64_t embeddingDim;
    std::int64_t tensorCount;
};

TEST(PthInfo, MetadataOfEachForm) {
    // By these rows, a numeric rate is relabelled in whole kilohertz, so 44100 becomes "44k",
    // while a stated label is kept as written. A config rate counts only from 16000 to 48000, and
    // a label whose number is out of range keeps its text with rate 0.
    const std::vector<Expected> cases = {
        {"voice.pth", "v2", "40k", 40000, true, 768, 6},
        {"voice_v1.pth", "", "40k", 40000, true, 256, 6},
        {"meta_sr_40k.pth", "", "40k", 40000, true, 768, 1},
        {"meta_sr_48K.pth", "", "48K", 48000, true, 768, 1},
        {"meta_sr_44_1k.pth", "", "44.1k", 44100, true, 768, 1},
        {"meta_sr_32000.pth", "", "32k", 32000, true, 768, 1},
        {"meta_sr_44100.pth", "", "44k", 44100, true, 768, 1},
        {"meta_sr_float.pth", "", "40k", 40000, true, 768, 1},
        {"meta_sr_text.pth", "", "40k", 40000, true, 768, 1},
        {"meta_sr_huge_k.pth", "", "9e9k", 0, true, 768, 1},
        {"meta_config_15999.pth", "", "", 0, true, 768, 1},
        {"meta_config_16000.pth", "", "16k", 16000, true, 768, 1},
        {"meta_config_48000.pth", "", "48k", 48000, true, 768, 1},
        {"meta_config_48001.pth", "", "", 0, true, 768, 1},
        {"meta_config_bool.pth", "", "", 0, true, 768, 1},
        {"meta_f0_zero.pth", "", "", 0, false, 768, 1},
        {"meta_f0_text.pth", "", "", 0, true, 768, 1},
        {"meta_version_v2.pth", "v2", "", 0, true, 768, 1},
        {"meta_emb_flat.pth", "", "", 0, true, 0, 1},
        {"meta_emb_none.pth", "", "", 0, true, 0, 1},
        {"meta_duplicate.pth", "", "", 0, true, 0, 2},
        {"proto2.pth", "v2", "40k", 40000, true, 0, 2},
        {"proto5.pth", "v2", "40k", 40000, true, 0, 2},
        {"buffer.pth", "v2", "40k", 40000, true, 0, 2},
        // Tensor bytes are not read: damage there passes inspection.
        {"huge_storage.pth", "", "", 0, true, 0, 1},
        {"int8.pth", "", "", 0, true, 0, 1},
    };
    for (const Expected& e : cases) {
        const PthInfo info = inspectPth(fixture(e.file));
        EXPECT_TRUE(info.ok) << e.file << ": " << info.error;
        EXPECT_EQ(info.error, "") << e.file;
        EXPECT_EQ(info.version, e.version) << e.file;
        EXPECT_EQ(info.sr, e.sr) << e.file;
        EXPECT_EQ(info.sampleRate, e.sampleRate) << e.file;
        EXPECT_EQ(info.f0, e.f0) << e.file;
        EXPECT_EQ(info.embeddingDim, e.embeddingDim) << e.file;
        EXPECT_EQ(info.tensorCount, e.tensorCount) << e.file;
    }
}

TEST(PthInfo, FailureCarriesTheTextAndFreshFields) {
    const std::string none = fixture("meta_f0_none.pth");
    const PthInfo bad = inspectPth(none);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "pickle value is not an int");
    // f0 stays at its default of true and the other fields stay empty, so nothing partial from the
    // failed read shows through.
    EXPECT_TRUE(bad.f0);
    EXPECT_EQ(bad.version, "");
    EXPECT_EQ(bad.sampleRate, 0);
    EXPECT_EQ(bad.tensorCount, 0);

    test::ScratchDir dir;
    const std::string missing = (dir / "missing.pth").string();
    const PthInfo absent = inspectPth(missing);
    EXPECT_FALSE(absent.ok);
    EXPECT_EQ(absent.error, "cannot open: " + missing);
    EXPECT_TRUE(absent.f0);
    // A readable checkpoint without the weight state dict is refused, and the message names the
    // file.
    EXPECT_EQ(inspectPth(fixture("training.pth")).error,
              "checkpoint has no 'weight' state dict (not an RVC model): " + fixture("training.pth"));
}

}  // namespace
}  // namespace talmera::pth
