/*
 * Checks how Talmera skeleton files are read. readSkeletonMeta reads only the meta block near the
 * front of the file, while readContainer also reads the entry manifest and the model template
 * stored last. The tests cover the RVC fixtures, odd and damaged files, and every truncation
 * point. They also cover skeletonMatches, which decides from a PthInfo whether a skeleton fits a
 * checkpoint.
 */
#include "pth/SkeletonMeta.h"

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "CutFile.h"
#include "ThrownText.h"
#include "pth/PthInfo.h"
#include "pth/SkeletonContainer.h"

namespace talmera::pth {
namespace {

using test::thrownText;

// Returns the path of a fixture, by name, from those produced by make_skeletons.py.
std::string skeletonFile(const std::string& name) { return test::fixtureFile("make_skeletons.py", name).string(); }

TEST(SkeletonMeta, ReadsTheRvcSkeletons) {
    struct Case {
        const char* name;
        int block;
        // In these fixtures, block 0 goes with dynamic true, and a fixed block size goes with
        // dynamic false.
        bool dynamic;
    };
    for (const Case& c : {Case{"rvc_v2_40k_dyn.tlsk", 0, true}, Case{"rvc_v2_40k_b300.tlsk", 300, false},
                          Case{"rvc_v2_40k_b600.tlsk", 600, false}, Case{"rvc_v2_40k_b1200.tlsk", 1200, false}}) {
        SCOPED_TRACE(c.name);
        const SkeletonMeta meta = readSkeletonMeta(skeletonFile(c.name));
        EXPECT_EQ(meta.version, "v2");
        EXPECT_EQ(meta.sr, "40k");
        EXPECT_EQ(meta.sampleRate, 40000);
        EXPECT_EQ(meta.block, c.block);
        EXPECT_EQ(meta.dim, 768);
        EXPECT_EQ(meta.dynamic, c.dynamic);
    }
}

TEST(SkeletonMeta, MetaValuesAsWritten) {
    const SkeletonMeta meta = readSkeletonMeta(skeletonFile("meta_values.tlsk"));
    EXPECT_EQ(meta.version, "v2");
    EXPECT_EQ(meta.sr, "40k");
    EXPECT_EQ(meta.sampleRate, 40000);
    EXPECT_EQ(meta.block, 0);
    EXPECT_EQ(meta.dim, 768);
    EXPECT_TRUE(meta.dynamic);
}

// The meta block is looked up by text, not parsed: a quoted number reads as
// 0, true is not 1, a newline before a string value makes it "", numbers
// stop at their first non-digit.
TEST(SkeletonMeta, UnusualMetaValues) {
    const SkeletonMeta meta = readSkeletonMeta(skeletonFile("odd_meta.tlsk"));
    EXPECT_EQ(meta.version, "");
    EXPECT_EQ(meta.sr, "40k");
    EXPECT_EQ(meta.sampleRate, 0);
    EXPECT_EQ(meta.block, -300);
    EXPECT_EQ(meta.dim, 768);
    EXPECT_FALSE(meta.dynamic);
}

TEST(SkeletonMeta, MetaOnlyIgnoresDamagedEntries) {
    // The meta read stops before the entries, so damage there shows only in the full read below.
    EXPECT_EQ(readSkeletonMeta(skeletonFile("damaged_entries.tlsk")).sampleRate, 40000);
    EXPECT_EQ(thrownText([&] { readContainer(skeletonFile("damaged_entries.tlsk"), false); }),
              "skeleton file truncated");
}

TEST(SkeletonMeta, FileFaults) {
    test::ScratchDir scratch;
    const std::string missing = (scratch / "none.tlsk").string();
    const std::string other = skeletonFile("other_version.tlsk");
    // A directory opens but cannot be read, a file holding only the magic is truncated, and a file
    // of another format is named as not a skeleton.
    const std::pair<std::string, std::string> cases[] = {
        {missing, "cannot open: " + missing},
        {scratch.path().string(), "cannot read: " + scratch.path().string()},
        {skeletonFile("magic_only.tlsk"), "skeleton file truncated"},
        {other, "not a Talmera skeleton (.tlsk): " + other},
    };
    for (const auto& [path, text] : cases) EXPECT_EQ(thrownText([&] { readSkeletonMeta(path); }), text) << path;
}

TEST(SkeletonMeta, NoTemplateGivesAnEmptyModel) {
    const Container container = readContainer(skeletonFile("no_model.tlsk"), false);
    EXPECT_EQ(container.entries.size(), 4u);
    // With no template the container still lists its entries, and model is simply empty, with no
    // error.
    EXPECT_TRUE(container.model.empty());
}

TEST(SkeletonMeta, ManifestAsWritten) {
    const Container container = readContainer(skeletonFile("rvc_v2_40k_dyn.tlsk"), false);
    ASSERT_EQ(container.entries.size(), 4u);
    EXPECT_EQ(container.entries[0].onnxName, "phone_proj");
    EXPECT_EQ(container.entries[0].checkpointKey, "enc_p.emb_phone.weight");
    EXPECT_EQ(container.entries[0].dtype, 1);
    // dims are kept exactly as written, -1 included.
    EXPECT_EQ(container.entries[0].dims, (std::vector<std::int64_t>{-1, 768}));
    EXPECT_EQ(container.entries[3].dims, (std::vector<std::int64_t>{1, -1}));
    EXPECT_EQ(container.entries[3].checkpointKey, "emb_g.weight");
    EXPECT_FALSE(container.model.empty());
}

// Cut anywhere before the template, a skeleton is truncated; the meta-only
// read fails only while the meta block itself is cut.
TEST(SkeletonMeta, EveryTruncationFailsCleanly) {
    const auto whole = test::readBytes(skeletonFile("rvc_v2_40k_dyn.tlsk"));
    const Container full = readContainer(skeletonFile("rvc_v2_40k_dyn.tlsk"), false);
    // The meta block starts 10 bytes into the file, so it ends here.
    const std::size_t metaEnd = 10 + full.meta.size();
    // The template is the last part of the file, so it starts its own size before the end.
    const std::size_t modelStart = whole.size() - full.model.size();
    test::ScratchDir scratch;
    const std::string path = (scratch / "cut.tlsk").string();
    // Tries every cut from empty up to the template start. The full read always fails as
    // truncated, while the meta read fails only when the cut falls inside the first metaEnd bytes.
    for (std::size_t length = 0; length < modelStart; ++length) {
        test::writeCut(path, whole, length);
        ASSERT_EQ(thrownText([&] { readContainer(path, false); }), "skeleton file truncated") << length;
        if (length < metaEnd)
            ASSERT_EQ(thrownText([&] { readSkeletonMeta(path); }), "skeleton file truncated") << length;
        else
            ASSERT_EQ(readSkeletonMeta(path).sampleRate, 40000) << length;
    }
}

// Fills only the fields that these matching cases vary, and leaves the rest at their defaults.
PthInfo checkpointInfo(std::string version, std::int32_t sampleRate, std::int64_t embeddingDim, bool f0 = true,
                       bool ok = true) {
    PthInfo info;
    info.ok = ok;
    info.version = std::move(version);
    info.sampleRate = sampleRate;
    info.embeddingDim = embeddingDim;
    info.f0 = f0;
    return info;
}

TEST(SkeletonMeta, MatchingRules) {
    SkeletonMeta v2;
    v2.version = "v2";
    v2.sampleRate = 40000;
    SkeletonMeta v1 = v2;
    v1.version = "v1";
    SkeletonMeta v2at48 = v2;
    v2at48.sampleRate = 48000;
    struct Case {
        const char* what;
        SkeletonMeta meta;
        PthInfo info;
        bool matches;
    };
    // A match needs a readable checkpoint with pitch guidance, an equal sample rate and an equal
    // version. An empty version is taken from the embedding size, 768 for v2 and 256 for v1, and
    // 512 gives no match. The last case's fields are, in order, version, sr, sampleRate, block,
    // dim and dynamic.
    const Case cases[] = {
        {"same version and rate", v2, checkpointInfo("v2", 40000, 768), true},
        {"version from a 768 embedding", v2, checkpointInfo("", 40000, 768), true},
        {"version from a 256 embedding", v1, checkpointInfo("", 40000, 256), true},
        {"256 embedding is not v2", v2, checkpointInfo("", 40000, 256), false},
        {"stated version wins over the embedding", v1, checkpointInfo("v1", 40000, 768), true},
        {"other version", v1, checkpointInfo("v2", 40000, 768), false},
        {"other rate", v2at48, checkpointInfo("v2", 40000, 768), false},
        {"no pitch guidance", v2, checkpointInfo("", 40000, 768, false), false},
        {"unreadable checkpoint", v2, checkpointInfo("v2", 40000, 768, true, false), false},
        {"unknown embedding", v2, checkpointInfo("", 40000, 512), false},
        {"version compared byte for byte", v2, checkpointInfo("V2", 40000, 768), false},
        {"sr label, block, dim and dynamic are not compared",
         SkeletonMeta{"v2", "48k", 40000, 300, 256, true}, checkpointInfo("v2", 40000, 768), true},
    };
    for (const Case& c : cases) EXPECT_EQ(skeletonMatches(c.meta, c.info), c.matches) << c.what;
}

}  // namespace
}  // namespace talmera::pth
