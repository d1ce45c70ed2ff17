/*
 * Tests ModelManager's lookups: the one-time move of the legacy root folder, content-encoder
 * search, skeleton, index and interpreter lookup, the cached checkpoint inspection, the file stamp
 * key and the badge text. The fixture points the bundle resources and the system support root at
 * folders inside a scratch home in SetUp, and clears both in TearDown, so those lookups see only
 * test files. Skeletons are written only as far as their meta block. The root-folder move happens
 * once per process, so it is tested by running this program again as a child, with one disabled
 * test enabled.
 */
#include "Fixtures.h"
#include "ScopedEnv.h"
#include "ScratchHome.h"

#include "conversion/ModelManager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace talmera {
namespace {

using test::ScratchHome;

// Resolves a checkpoint produced for make_checkpoints.py through fixtureFile into a juce::File.
juce::File checkpointFixture(const std::string& name) {
    return ScratchHome::file(test::fixtureFile("make_checkpoints.py", name));
}

// A skeleton file as far as its meta block: all that the lookups read.
void writeSkeleton(const juce::File& file, const std::string& meta) {
    // The parent folder is created first, so a skeleton can be placed in a folder that does not
    // exist yet.
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    juce::MemoryOutputStream bytes;
    // Layout: the 6-byte magic line, a 32-bit length from writeInt, then the meta bytes.
    bytes.write("TLSK1\n", 6);
    bytes.writeInt(static_cast<int>(meta.size()));
    bytes.write(meta.data(), meta.size());
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getDataSize()));
}

// Every meta carries dim 768, which matches voiceInfo's embeddingDim.
std::string meta(const std::string& fields) { return "{\"dim\": 768, " + fields + "}"; }
// Dynamic skeleton with no block; the cases below show it fits only 0 frames.
const std::string kDynamic = meta(R"("version": "v2", "sampleRate": 40000, "dynamic": 1)");
// Neither dynamic nor given a block; the cases below show it counts as block 1200.
const std::string kUnsetBlock = meta(R"("version": "v2", "sampleRate": 40000, "dynamic": 0)");
// For example, fixed(300) gives {"dim": 768, "version": "v2", "sampleRate": 40000, "block": 300,
// "dynamic": 0}.
std::string fixed(int block, const char* version = "v2", int rate = 40000) {
    return meta("\"version\": \"" + std::string(version) + "\", \"sampleRate\": " + std::to_string(rate) +
                ", \"block\": " + std::to_string(block) + ", \"dynamic\": 0");
}

// A readable v2 40 kHz checkpoint summary with 768-wide features; f0 false describes a voice with
// no pitch.
pth::PthInfo voiceInfo(bool f0 = true) {
    pth::PthInfo info;
    info.ok = true;
    info.version = "v2";
    info.sr = "40k";
    info.sampleRate = 40000;
    info.embeddingDim = 768;
    info.f0 = f0;
    return info;
}

class ModelManagerTest : public ::testing::Test {
protected:
    ScratchHome home;
    juce::File bundle = home.folder("bundle/Contents/Resources");
    juce::File system = home.folder("system");

    // Both overrides are static, so TearDown must reset them or later tests would keep searching
    // these scratch folders.
    void SetUp() override {
        ModelManager::setBundleResourcesForTesting(bundle);
        ModelManager::setSystemSupportRootForTesting(system);
    }
    void TearDown() override {
        ModelManager::setBundleResourcesForTesting({});
        ModelManager::setSystemSupportRootForTesting({});
    }
};

// The one-time move runs once per process, so each case runs in a process of
// its own: this test program again, told the case through QUENDA_MOVE_CASE.
TEST(RootFolderChild, DISABLED_FirstCalls) {
    // The first rootFolder call in this process is the one that may move the legacy folder.
    const juce::File root = ModelManager::rootFolder();
    if (juce::SystemStats::getEnvironmentVariable("QUENDA_MOVE_CASE", {}) == "late") {
        // A legacy folder that appears after the first call stays where it is.
        ASSERT_TRUE(root.getSiblingFile("Talmera").getChildFile("late.txt").create());
        // A legacy folder created after that first call, with root deleted, must not be moved:
        // rootFolder still returns the same path.
        ASSERT_TRUE(root.deleteRecursively());
        EXPECT_EQ(ModelManager::rootFolder(), root);
    }
}

TEST(RootFolderTest, TheLegacyFolderMovesOnceWhenNoNewOneExists) {
    struct Case {
        const char* name;
        bool legacy, current, legacyIsFile;
        bool movedAway;  // Talmera's content ended up in QUENDA
    };
    // "both" keeps the legacy folder because a current root already exists; "legacy file" is a
    // file, not a folder, and is not moved; "late" creates the legacy folder only in the child.
    const Case cases[] = {
        {"moves", true, false, false, true},
        {"both", true, true, false, false},
        {"legacy file", true, false, true, false},
        {"late", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchHome home;
        const juce::File legacy = home.documents().getChildFile("Talmera");
        if (c.legacy && c.legacyIsFile) {
            ASSERT_TRUE(legacy.create());
        } else if (c.legacy) {
            ASSERT_TRUE(legacy.getChildFile("Models/a.onnx").create());
        }
        if (c.current) {
            ASSERT_TRUE(home.root().getChildFile("b.onnx").create());
        }
        // Passes the case name to the child through its environment.
        test::ScopedEnv moveCase("QUENDA_MOVE_CASE", std::string(c.name));
        // On Linux, /proc/self/exe reruns this same test binary, limited to the disabled child
        // test.
        const auto run = test::runCommand({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=RootFolderChild.DISABLED_FirstCalls"});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(home.root().getChildFile("Models/a.onnx").existsAsFile(), c.movedAway);
        // The legacy folder remains unless its content moved; in the "late" case the child itself
        // created it.
        EXPECT_EQ(legacy.exists(), !c.movedAway && (c.legacy || juce::String(c.name) == "late"));
        if (c.current) {
            EXPECT_TRUE(home.root().getChildFile("b.onnx").existsAsFile());
        }
    }
}

// Patterns are tried in list order, and for each pattern the voice's folder is searched before the
// models folder.
TEST_F(ModelManagerTest, FindFirstTriesTheFolderBeforeModelsAndPatternsInOrder) {
    const juce::File dir = home.folder("voice");
    const juce::File models = home.models();
    struct Case {
        std::vector<const char*> besideFiles, modelFiles;
        const char* expected;  // "dir/x" or "models/x", empty for none
    };
    const Case cases[] = {
        {{"hubert_base.onnx"}, {"contentvec_768l12.onnx"}, "dir/hubert_base.onnx"},
        {{}, {"contentvec_768l12.onnx"}, "models/contentvec_768l12.onnx"},
        {{"B.onnx", "a.onnx", "hubert_x.onnx"}, {}, "dir/hubert_x.onnx"},
        {{"ContentVec_Big.ONNX", "contentvec_a.onnx"}, {}, "dir/contentvec_a.onnx"},
        {{"ContentVec_Big.ONNX"}, {}, "dir/ContentVec_Big.ONNX"},
        {{"notes.txt"}, {"other.onnx"}, ""},
    };
    // The cases show that the folder wins over models and contentvec over hubert; a lowercase
    // contentvec_a is chosen over ContentVec_Big.ONNX, which still matches when it is alone.
    for (const auto& c : cases) {
        // Both folders are emptied before each case, so files from one case do not leak into the
        // next.
        ASSERT_TRUE(dir.deleteRecursively() && dir.createDirectory() && models.deleteRecursively() &&
                    models.createDirectory());
        for (const char* name : c.besideFiles) ASSERT_TRUE(dir.getChildFile(name).create());
        for (const char* name : c.modelFiles) ASSERT_TRUE(models.getChildFile(name).create());
        const juce::String expected(c.expected);
        const juce::File want = expected.isEmpty() ? juce::File()
            : (expected.startsWith("dir/") ? dir : models).getChildFile(expected.fromFirstOccurrenceOf("/", false, false));
        EXPECT_EQ(ModelManager::findFirst(dir, {"contentvec*.onnx", "hubert*.onnx"}), want) << c.expected;
    }
    // An empty pattern list finds nothing.
    EXPECT_EQ(ModelManager::findFirst(dir, {}), juce::File());
    // A sub-folder is no match, and the folders are not searched recursively.
    ASSERT_TRUE(dir.deleteRecursively() && dir.getChildFile("hubert_dir.onnx").createDirectory());
    ASSERT_TRUE(dir.getChildFile("deeper/hubert_deep.onnx").create());
    EXPECT_EQ(ModelManager::findFirst(dir, {"hubert*.onnx"}), juce::File());
}

// A skeleton fits when version, sample rate and pitch match the voice and its block fits the frame
// count: dynamic for 0, an unset block for 1200, otherwise the exact block.
TEST_F(ModelManagerTest, FindSkeletonForTakesTheFirstFittingShapeAndVoice) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> skeletons;  // file name, meta
        int frames;
        const char* expected;
        bool f0 = true;
    };
    const Case cases[] = {
        {"dynamic for 0", {{"a_b1200.tlsk", fixed(1200)}, {"b_dyn.tlsk", kDynamic}}, 0, "b_dyn.tlsk"},
        {"dynamic never fixed", {{"dyn.tlsk", kDynamic}}, 1200, ""},
        {"dynamic not for 300", {{"dyn.tlsk", kDynamic}}, 300, ""},
        {"unset block is 1200", {{"unset.tlsk", kUnsetBlock}}, 1200, "unset.tlsk"},
        {"unset block not 0", {{"unset.tlsk", kUnsetBlock}}, 0, ""},
        {"unset block not 300", {{"unset.tlsk", kUnsetBlock}}, 300, ""},
        {"1200", {{"a_b300.tlsk", fixed(300)}, {"b_b1200.tlsk", fixed(1200)}}, 1200, "b_b1200.tlsk"},
        {"300", {{"a_b600.tlsk", fixed(600)}, {"b_b300.tlsk", fixed(300)}}, 300, "b_b300.tlsk"},
        {"600", {{"a_b300.tlsk", fixed(300)}, {"b_b600.tlsk", fixed(600)}}, 600, "b_b600.tlsk"},
        {"other version", {{"v1.tlsk", fixed(1200, "v1")}}, 1200, ""},
        {"other rate", {{"48k.tlsk", fixed(1200, "v2", 48000)}}, 1200, ""},
        {"no pitch", {{"b1200.tlsk", fixed(1200)}}, 1200, "", false},
        {"damaged skipped", {{"a_bad.tlsk", "x"}, {"b_good.TLSK", fixed(1200)}}, 1200, "b_good.TLSK"},
    };
    const juce::File folder = bundle.getChildFile("skeletons");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(folder.deleteRecursively());
        for (const auto& [name, text] : c.skeletons) writeSkeleton(folder.getChildFile(name), text);
        // The damaged case overwrites its file with text that lacks the magic line; it is skipped,
        // and the ".TLSK" extension still matches.
        if (juce::String(c.name) == "damaged skipped") {
            ASSERT_TRUE(folder.getChildFile("a_bad.tlsk").replaceWithText("not a skeleton"));
        }
        const juce::File want = *c.expected ? folder.getChildFile(c.expected) : juce::File();
        EXPECT_EQ(ModelManager::findSkeletonFor(voiceInfo(c.f0), c.frames), want);
    }
    // An unreadable checkpoint summary gives no skeleton, even with a dynamic one ready for 0
    // frames.
    pth::PthInfo unreadable = voiceInfo();
    unreadable.ok = false;
    writeSkeleton(folder.getChildFile("any.tlsk"), kDynamic);
    EXPECT_EQ(ModelManager::findSkeletonFor(unreadable, 0), juce::File());
}

TEST_F(ModelManagerTest, SkeletonFoldersAreSearchedInTheirOrder) {
    const juce::File folders[] = {
        bundle.getChildFile("skeletons"),
        home.appSupport("QUENDA").getChildFile("skeletons"),
        system.getChildFile("QUENDA/skeletons"),
        home.root().getChildFile("Skeletons"),
        home.appSupport("Talmera").getChildFile("skeletons"),
        system.getChildFile("Talmera/skeletons"),
    };
    // The same file name is written to all six folders.
    for (const auto& folder : folders) writeSkeleton(folder.getChildFile("z.tlsk"), fixed(1200));
    // Each pass expects the earliest remaining folder to win, then deletes it, so the next pass
    // proves the next folder in the order.
    for (const auto& folder : folders) {
        EXPECT_EQ(ModelManager::findSkeletonFor(voiceInfo(), 1200), folder.getChildFile("z.tlsk"));
        ASSERT_TRUE(folder.deleteRecursively());
    }
    EXPECT_EQ(ModelManager::findSkeletonFor(voiceInfo(), 1200), juce::File());
}

TEST_F(ModelManagerTest, FindIndexBesidePrefersTheCheckpointsNameElseTheOnlyOne) {
    struct Case {
        std::vector<const char*> files;
        const char* expected;
    };
    // An index whose name contains the checkpoint's name wins, ignoring case; otherwise a single
    // index is taken; two unrelated ones, or none, give nothing.
    const Case cases[] = {
        {{"added_IVF256_Flat_nprobe_1_myvoice_v2.index", "other.index"}, "added_IVF256_Flat_nprobe_1_myvoice_v2.index"},
        {{"aaa.index", "MYVOICE.Index"}, "MYVOICE.Index"},
        {{"other.index"}, "other.index"},
        {{"a.index", "b.index"}, ""},
        {{"myvoice.txt"}, ""},
    };
    const juce::File dir = home.folder("voices");
    for (const auto& c : cases) {
        ASSERT_TRUE(dir.deleteRecursively() && dir.createDirectory());
        for (const char* name : c.files) ASSERT_TRUE(dir.getChildFile(name).create());
        const juce::File want = *c.expected ? dir.getChildFile(c.expected) : juce::File();
        EXPECT_EQ(ModelManager::findIndexBeside(dir.getChildFile("MyVoice.pth")), want) << c.expected;
    }
    // A checkpoint in a folder that does not exist gives no index.
    EXPECT_EQ(ModelManager::findIndexBeside(home.home().getChildFile("missing/MyVoice.pth")), juce::File());
}

TEST_F(ModelManagerTest, FindConverterPythonPrefersPrivateInterpretersThenTheVariable) {
    const juce::File quendaPython = home.appSupport("QUENDA").getChildFile("python/bin/python3");
    const juce::File talmeraPython = home.appSupport("Talmera").getChildFile("python/bin/python3");
    juce::String systemPython = "python3";
    // The expected fallback mirrors the first of these system paths that exists, else the bare
    // name "python3".
    for (const char* path : {"/opt/homebrew/bin/python3", "/usr/local/bin/python3", "/usr/bin/python3"}) {
        if (juce::File(path).existsAsFile()) {
            systemPython = path;
            break;
        }
    }
    {
        // With TALMERA_PYTHON unset and no private interpreter, the system interpreter is
        // returned.
        test::ScopedEnv unset("TALMERA_PYTHON", std::nullopt);
        EXPECT_EQ(ModelManager::findConverterPython(), systemPython);
    }
    // The variable is returned as given, even though no file exists at that path.
    test::ScopedEnv configured("TALMERA_PYTHON", std::string("/no/such/python"));
    EXPECT_EQ(ModelManager::findConverterPython(), "/no/such/python");
    ASSERT_TRUE(talmeraPython.createDirectory());  // a folder does not count
    EXPECT_EQ(ModelManager::findConverterPython(), "/no/such/python");
    // A private interpreter file in Talmera's folder wins over the variable.
    ASSERT_TRUE(talmeraPython.deleteFile() && talmeraPython.create());
    EXPECT_EQ(ModelManager::findConverterPython(), talmeraPython.getFullPathName());
    // QUENDA's private interpreter wins over Talmera's.
    ASSERT_TRUE(quendaPython.create());
    EXPECT_EQ(ModelManager::findConverterPython(), quendaPython.getFullPathName());
}

// Inspection results are cached by file size and modification time, not by content.
TEST_F(ModelManagerTest, InspectReadsACheckpointOncePerSizeAndTime) {
    const juce::File copy = home.folder("voices").getChildFile("cached.pth");
    ASSERT_TRUE(checkpointFixture("voice.pth").copyFileTo(copy));
    ASSERT_TRUE(copy.setLastModificationTime(juce::Time(1700000000123)));
    EXPECT_TRUE(ModelManager::inspect(copy).ok);

    // Same size and time, other bytes: the remembered summary stands.
    juce::MemoryBlock garbage(static_cast<size_t>(copy.getSize()), true);
    ASSERT_TRUE(copy.replaceWithData(garbage.getData(), garbage.getSize()));
    ASSERT_TRUE(copy.setLastModificationTime(juce::Time(1700000000123)));
    EXPECT_TRUE(ModelManager::inspect(copy).ok);

    // The time moves on: read again.
    ASSERT_TRUE(copy.setLastModificationTime(juce::Time(1700000002123)));
    const pth::PthInfo again = ModelManager::inspect(copy);
    EXPECT_FALSE(again.ok);
    EXPECT_FALSE(again.error.empty());
}

TEST_F(ModelManagerTest, StampKeyCarriesMillisecondsFromTheFileSystem) {
    const juce::File file = home.folder("stamps").getChildFile("a.pth");
    ASSERT_TRUE(file.replaceWithText("12345"));
    // UTIME_OMIT leaves the access time alone; the modification time is set to 1700000000 s plus
    // 987654321 ns.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    // Key is path|size|milliseconds: 5 bytes for "12345", and 987654321 ns truncates to 987 ms,
    // giving 1700000000987.
    EXPECT_EQ(files::stampKey(file), file.getFullPathName() + "|5|1700000000987");
    // A missing file gives size 0 and time 0.
    EXPECT_EQ(files::stampKey(file.getSiblingFile("none.pth")), file.getSiblingFile("none.pth").getFullPathName() + "|0|0");
}

TEST_F(ModelManagerTest, BadgeSummarisesACheckpoint) {
    const juce::File dir = home.folder("badges");
    ASSERT_TRUE(checkpointFixture("voice.pth").copyFileTo(dir.getChildFile("Voice.PTH")));
    ASSERT_TRUE(dir.getChildFile("voice.onnx").create());
    // An upper-case .PTH extension is still read; a missing file and evil_system.pth both give
    // UNREADABLE; an .onnx file gives no badge.
    const std::pair<juce::File, const char*> cases[] = {
        {checkpointFixture("voice.pth"), "V2 40K"},
        {dir.getChildFile("Voice.PTH"), "V2 40K"},
        {checkpointFixture("voice_v1.pth"), "V1 40K"},
        {checkpointFixture("meta_f0_zero.pth"), "V2 NO-F0"},
        {checkpointFixture("meta_sr_48K.pth"), "V2 48K"},
        {checkpointFixture("meta_emb_none.pth"), "V?"},
        {checkpointFixture("evil_system.pth"), "UNREADABLE"},
        {dir.getChildFile("missing.pth"), "UNREADABLE"},
        {dir.getChildFile("voice.onnx"), ""},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(ModelManager::badge(file), expected) << file.getFileName();
}

}  // namespace
}  // namespace talmera
