#include "BankFiles.h"
#include "ConversionFixture.h"
#include "Fixtures.h"
#include "ModelFolders.h"
#include "ReapedChild.h"
#include "ScopedEnv.h"
#include "ScratchHome.h"
#include "StandInEngine.h"

#include "conversion/ConversionEngine.h"
#include "conversion/ModelManager.h"
#include "regions/Region.h"
#include "regions/RegionStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace talmera {
namespace {

using test::ModelFolders;

// A path with no program behind it, so no engine process can start; cases compare against it to
// expect helper=0 in the skeleton log line.
const char* const kNoEngine = "/nonexistent/talmera-convd";

// A new region for each conversion, so each run's progress is read from a fresh object.
std::shared_ptr<Region> aRegion() { return std::make_shared<Region>(1, 0, 48000, 48000.0, juce::File()); }

// The converted model's name: the checkpoint's stem, "-", and the key's hash
// (h = 101 h + character, 64-bit wrapping) in lower-case hexadecimal.
juce::String convertedName(const juce::File& checkpoint) {
    // The key is path, size and modification time in milliseconds, joined by '|'. For a key "a|1":
    // 97, then 97 × 101 + 124 = 9921, then 9921 × 101 + 49 = 1002070, printed as f4a56 with no
    // leading zeros. Changing the file's size or time changes the name.
    const juce::String key = checkpoint.getFullPathName() + "|" + juce::String(checkpoint.getSize()) + "|" +
                             juce::String(files::modificationMs(checkpoint));
    std::uint64_t h = 0;
    for (auto p = key.getCharPointer(); !p.isEmpty(); ++p) h = 101 * h + static_cast<std::uint64_t>(*p);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(h));
    return checkpoint.getFileNameWithoutExtension() + "-" + juce::String(hex) + ".onnx";
}

// The jobs of one kind ("BAKE", "BANK") the stand-ins received.
int jobsOf(const test::StandInEngine& standIn, const std::string& command) {
    // rfind from position 0 is a prefix test; the tab after the command keeps a longer word from
    // counting.
    int n = 0;
    for (const auto& line : standIn.received()) n += line.rfind(command + "\t", 0) == 0;
    return n;
}

// The bank expected from the index fixture, built with dimension 768.
std::vector<unsigned char> expectedBank() {
    return test::expectedBankFile(768, test::readBytes(test::fixtureFile("make_faiss.py", "rvc_l2.expected.f32")));
}

// Each test gets a fresh folder tree holding voice.pth and its index, and an engine with no region
// store.
class CheckpointConversionTest : public ::testing::Test {
protected:
    ModelFolders folders;
    juce::File checkpoint = folders.voice("voice.pth");
    juce::File index = folders.indexBeside(checkpoint);
    std::unique_ptr<ConversionEngine> engine = std::make_unique<ConversionEngine>(nullptr);
};

// The native road with every kind of engine: the engine's part of the log,
// then the in-process bake or bank where the engine did not deliver.
TEST_F(CheckpointConversionTest, BakesAndExtractsOnceWithOrWithoutTheEngine) {
    struct Case {
        const char* name;
        std::string convd;  // QUENDA_CONVD
        const char* bake;   // QUENDA_FAKE_BAKE
        const char* bank;   // QUENDA_FAKE_BANK
        std::vector<std::string> engineLines;  // logged between the skeleton line and "bake OK"
        bool bankByStandIn;
        int engineStarts;  // stand-ins started
    };
    const Case cases[] = {
        {"absent", kNoEngine, "", "", {}, false, 0},
        {"bake error", QUENDA_FAKE_CONVD, "fail", "fail",
         {"isolated bake failed: died=0 err=BAKE failed in the stand-in"}, false, 1},
        {"bank by the engine", QUENDA_FAKE_CONVD, "fail", "write",
         {"isolated bake failed: died=0 err=BAKE failed in the stand-in"}, true, 1},
        {"real engine", test::convdPath().string(), "", "", {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolders here;
        ConversionEngine conversion(nullptr);
        const juce::File pth = here.voice("voice.pth");
        here.indexBeside(pth);
        test::StandInEngine standIn;
        test::ScopedEnv convd("QUENDA_CONVD", c.convd);
        test::StandInEngine::set("QUENDA_FAKE_BAKE", c.bake);
        test::StandInEngine::set("QUENDA_FAKE_BANK", c.bank);
        const auto region = aRegion();

        const juce::File converted = conversion.ensureConverted(pth, region);

        EXPECT_EQ(converted, here.converted().getChildFile(convertedName(pth)));
        // needModel and needBank are both 1 because nothing has been converted yet; helper=1
        // whenever the engine path is anything but the missing one.
        std::vector<std::string> expected = {
            "ensureConverted: " + pth.getFullPathName().toStdString() + "  needModel=1 needBank=1",
            "inspect: ok=1 ver=v2 sr=40000 emb=768",
            "skeleton: " + here.skeleton(1200).getFullPathName().toStdString() + "  helper=" +
                (c.convd == kNoEngine ? "0" : "1"),
        };
        expected.insert(expected.end(), c.engineLines.begin(), c.engineLines.end());
        expected.push_back("bake OK -> " + converted.getFullPathName().toStdString());
        EXPECT_EQ(here.takeLog(), expected);
        EXPECT_EQ(conversion.getEngineInfo(), "EXTRACTING INDEX (NATIVE)");
        // On this path, progress stops at 0.1 whichever side did the work.
        EXPECT_FLOAT_EQ(region->progress.load(), 0.1f);
        EXPECT_GT(converted.getSize(), 1000);
        const juce::File bank = converted.withFileExtension("bank");
        if (c.bankByStandIn) {
            EXPECT_EQ(bank.loadFileAsString(), "stand-in BANK output\n");
        } else {
            EXPECT_EQ(test::readBytes(bank.getFullPathName().toStdString()), expectedBank());
        }
        if (c.convd == QUENDA_FAKE_CONVD) {
            EXPECT_EQ(static_cast<int>(standIn.pids().size()), c.engineStarts);
        }

        // Done once: the next call is silent.
        EXPECT_EQ(conversion.ensureConverted(pth, region), converted);
        EXPECT_TRUE(here.takeLog().empty());
    }
}

// The engine runs apart so that a file that kills it cannot take the host
// down: a checkpoint or index it died on, or ran out of memory on, is not
// read in process afterwards, and the warm-up ends with the reason.
TEST_F(CheckpointConversionTest, AFileTheEngineDiesOnIsNotReadInTheHost) {
    struct Case {
        const char* name;
        const char* bake;    // QUENDA_FAKE_BAKE
        const char* bank;    // QUENDA_FAKE_BANK
        bool indexKills;     // else the checkpoint does
        const char* status;
        std::string how;     // how the log says the engine ended
    };
    // In each case the other job writes, so only one file is blamed.
    const Case cases[] = {
        {"checkpoint", "crash", "write", false, "BAKE FAILED: ENGINE PROCESS CRASHED", "died on"},
        {"index", "write", "crash", true, "BAKE FAILED: ENGINE PROCESS CRASHED", "died on"},
        {"checkpoint out of memory", "oom", "write", false, "BAKE FAILED: OUT OF MEMORY", "ran out of memory on"},
        {"index out of memory", "write", "oom", true, "BAKE FAILED: OUT OF MEMORY", "ran out of memory on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolders here;
        const juce::File pth = here.voice("voice.pth");
        const juce::File faiss = here.indexBeside(pth);
        test::StandInEngine standIn;
        test::StandInEngine::set("QUENDA_FAKE_BAKE", c.bake);
        test::StandInEngine::set("QUENDA_FAKE_BANK", c.bank);
        ConversionEngine conversion(nullptr);
        const juce::File converted = here.converted().getChildFile(convertedName(pth));

        conversion.warmUpModel(pth);

        // A crash and running out of memory give different statuses, and both report the bake as
        // failed even when the index killed the engine.
        EXPECT_EQ(conversion.getEngineInfo(), c.status);
        const auto log = here.takeLog();
        ASSERT_FALSE(log.empty());
        // The line for a killed index names the index's path; the line for a killed checkpoint
        // names no path.
        EXPECT_EQ(log.back(), c.indexKills ? "index not read in process: the engine " + c.how + " it: " +
                                                 faiss.getFullPathName().toStdString()
                                           : "no in-process bake: the engine " + c.how + " this checkpoint");
        // Only what the stand-in wrote is there: nothing was baked or read here.
        EXPECT_EQ(converted.existsAsFile() ? converted.loadFileAsString() : juce::String(),
                  c.indexKills ? "stand-in BAKE output\n" : "");
        EXPECT_FALSE(converted.withFileExtension("bank").exists());
        if (c.indexKills) {
            // Later conversions go on without that index, and do not send it again.
            EXPECT_EQ(conversion.ensureConverted(pth, nullptr), converted);
            EXPECT_EQ(jobsOf(standIn, "BANK"), 1);
        }
    }
}

// An engine program that cannot be used (a library missing from the bundle,
// a broken pipe) says nothing about the checkpoint: the host bakes it and
// reads its index itself, and warms up and converts the takes with them, as
// with no engine program at all. Every job tries the engine anew.
TEST_F(CheckpointConversionTest, AnEngineThatNeverTakesAJobLeavesTheWorkToTheHost) {
    const struct {
        const char* name;
        const char* misbehaviour;  // stand-in switch
    } cases[] = {{"exits before its greeting", "QUENDA_FAKE_EXIT_AT_START"},
                 {"input closed before the job line", "QUENDA_FAKE_CLOSE_INPUT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolders here;
        here.contentEncoderInModels();
        const juce::File pth = here.voice("voice.pth");
        here.indexBeside(pth);
        test::StandInEngine standIn;
        test::StandInEngine::set(c.misbehaviour);
        RegionStore store;
        ConversionEngine conversion(&store);
        conversion.setModelFile(pth);

        conversion.warmUpModel(pth);
        EXPECT_EQ(conversion.getEngineInfo(), "VOICE MODEL READY");
        const auto region = test::captureTone(store, here.home().folder("session"));
        conversion.processRegion(region);

        EXPECT_EQ(region->status.load(), Region::Converted);
        EXPECT_TRUE(region->convertedFile.existsAsFile());
        EXPECT_EQ(conversion.getEngineInfo(), "VOICE MODEL READY");  // no failure, no placeholder
        // The model, its bank and its variant, all made here.
        const auto made = here.converted().findChildFiles(juce::File::findFiles, false, "*");
        EXPECT_EQ(made.size(), 3);
        for (const auto& file : made) {
            EXPECT_GT(file.getSize(), 1000) << file.getFileName();
            EXPECT_FALSE(file.loadFileAsString().startsWith("stand-in ")) << file.getFileName();
        }
        EXPECT_EQ(test::readBytes(here.converted().getChildFile(convertedName(pth)).withFileExtension("bank")
                                      .getFullPathName().toStdString()),
                  expectedBank());
        // No log line reports the engine as having died: a refused start is not counted as a
        // crash.
        for (const auto& line : here.takeLog()) EXPECT_EQ(line.find("died=1"), std::string::npos) << line;
        // Three preparation jobs and two conversions, none of which reached it.
        EXPECT_EQ(standIn.pids().size(), 5u);
        EXPECT_TRUE(standIn.received().empty());
    }
}

// An index that neither the engine nor the native reader takes, with no
// converter to try, is tried once per checkpoint, not before every conversion.
TEST_F(CheckpointConversionTest, ARefusedIndexIsTriedOncePerCheckpoint) {
    test::StandInEngine standIn;
    test::StandInEngine::set("QUENDA_FAKE_BAKE", "write");
    test::StandInEngine::set("QUENDA_FAKE_BANK", "fail");
    ASSERT_TRUE(index.replaceWithText("not a faiss index"));
    const juce::File converted = engine->ensureConverted(checkpoint, nullptr);
    ASSERT_TRUE(converted.existsAsFile());
    EXPECT_FALSE(converted.withFileExtension("bank").exists());
    // The first call logs four lines; the two later calls log nothing and send no second BANK job.
    EXPECT_EQ(folders.takeLog().size(), 4u);
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(engine->ensureConverted(checkpoint, nullptr), converted);
        EXPECT_TRUE(folders.takeLog().empty());
    }
    EXPECT_EQ(jobsOf(standIn, "BANK"), 1);
}

// Moving the time forward 2 s changes the key used by convertedName, so a new model and bank are
// made while the first pair stays.
TEST_F(CheckpointConversionTest, ATouchedCheckpointIsConvertedAgainBesideTheOldFiles) {
    test::ScopedEnv convd("QUENDA_CONVD", std::string(kNoEngine));
    const juce::File first = engine->ensureConverted(checkpoint, nullptr);
    ASSERT_TRUE(first.existsAsFile());
    ASSERT_TRUE(checkpoint.setLastModificationTime(checkpoint.getLastModificationTime() + juce::RelativeTime(2.0)));
    folders.takeLog();
    const juce::File second = engine->ensureConverted(checkpoint, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second.existsAsFile() && first.existsAsFile());
    EXPECT_TRUE(second.withFileExtension("bank").existsAsFile() && first.withFileExtension("bank").existsAsFile());
    // Four lines, as in the absent-engine case of the first test.
    EXPECT_EQ(folders.takeLog().size(), 4u);
}

TEST_F(CheckpointConversionTest, OnlyTheMissingBankIsMadeAgain) {
    test::ScopedEnv convd("QUENDA_CONVD", std::string(kNoEngine));
    const juce::File converted = engine->ensureConverted(checkpoint, nullptr);
    ASSERT_TRUE(converted.withFileExtension("bank").deleteFile());
    folders.takeLog();
    EXPECT_EQ(engine->ensureConverted(checkpoint, nullptr), converted);
    // With the model present only the bank is made: needModel=0, and the log stops after
    // inspection, with no skeleton or bake line.
    EXPECT_EQ(folders.takeLog(), (std::vector<std::string>{
        "ensureConverted: " + checkpoint.getFullPathName().toStdString() + "  needModel=0 needBank=1",
        "inspect: ok=1 ver=v2 sr=40000 emb=768"}));
    EXPECT_EQ(test::readBytes(converted.withFileExtension("bank").getFullPathName().toStdString()), expectedBank());
}

TEST_F(CheckpointConversionTest, RefusedCheckpointsStartNoConverter) {
    test::ScopedEnv convd("QUENDA_CONVD", std::string(kNoEngine));
    // A converter that would leave a mark if it were ever started.
    const juce::File mark = folders.scratch("mark");
    folders.installConverter("open(" + folders.quoted(mark) + ", 'w').write('ran')\n");
    const std::pair<const char*, const char*> cases[] = {
        {"evil_system.pth", "NOT AN RVC MODEL (PLACEHOLDER)"},
        {"voice_v1.pth", "V1 MODEL NOT SUPPORTED - USE A V2 MODEL"},
    };
    // Each refused checkpoint returns an empty file, sets its own status, logs two lines and
    // leaves the converted folder empty.
    for (const auto& [name, status] : cases) {
        const juce::File pth = folders.voice(name);
        EXPECT_EQ(engine->ensureConverted(pth, nullptr), juce::File()) << name;
        EXPECT_EQ(engine->getEngineInfo(), status);
        EXPECT_FALSE(mark.exists());
        const auto log = folders.takeLog();
        ASSERT_EQ(log.size(), 2u);
        // The only index in the folder counts as this checkpoint's, but a refused one gets no bank.
        EXPECT_EQ(log[0], "ensureConverted: " + pth.getFullPathName().toStdString() + "  needModel=1 needBank=1");
        EXPECT_TRUE(folders.converted().findChildFiles(juce::File::findFiles, false, "*").isEmpty());
    }
}

// The index is removed, so only the model is made; the status must name a native V1 40K bake.
TEST_F(CheckpointConversionTest, TheEmbeddingSizeDecidesNotTheVersionText) {
    test::ScopedEnv convd("QUENDA_CONVD", std::string(kNoEngine));
    folders.versionedSkeleton("v1", 1200);
    ASSERT_TRUE(index.deleteFile());
    const juce::File pth = folders.voice("voice_768_v1.pth");
    const juce::File converted = engine->ensureConverted(pth, nullptr);
    EXPECT_TRUE(converted.existsAsFile());
    EXPECT_EQ(engine->getEngineInfo(), "BAKING V1 40K MODEL (NATIVE)");
}

// The converter fallback, with small converters in plain Python. No skeleton
// fits, so the converter is the only way to a model.
class ConverterFallbackTest : public CheckpointConversionTest {
protected:
    // Runs after the base fixture's members are built, so every test starts with no skeleton and
    // an engine path that cannot start.
    void SetUp() override {
        folders.removeSkeletons();
        ::setenv("QUENDA_CONVD", kNoEngine, 1);
    }
    // SetUp changes the process environment directly, so TearDown clears it for later tests.
    void TearDown() override { ::unsetenv("QUENDA_CONVD"); }

    juce::File convertedPath() { return folders.converted().getChildFile(convertedName(checkpoint)); }
};

TEST_F(ConverterFallbackTest, OutcomesOfAConverterRun) {
    struct Case {
        const char* name;
        std::string script;  // Python; sys and out (the output path) are given
        bool ok;
        const char* status;
        // nullptr marks the case whose logged text is the tail of the output: 500 x's plus the
        // 24-character traceback text are logged as the last 400 characters, which is 376 x's
        // followed by the traceback.
        const char* logged;  // the failure line's text after "python converter failed: "
        // Expected values fit 0.35 × reported percent / 100: PROGRESS 50 gives 0.175. The
        // oversized number gives 0.35, the top of that range, and the lines after it leave it
        // there. A failing run ends at 0.
        float progress;
    };
    // For an ERROR line, the status is its upper-cased text, cut to 44 characters here, while the
    // log keeps the last ERROR line whole. A non-zero exit fails the run even when the script
    // wrote the model, and no model file remains.
    const Case cases[] = {
        {"progress", "print('PROGRESS 50', flush=True)\nopen(out, 'w').write('m')\n", true,
         "CONVERTING V2 40K MODEL (ONE-TIME)", nullptr, 0.175f},
        {"progress beyond", "print('PROGRESS 99999999999999999999\\nprogress 10\\nPROGRESS10')\nopen(out, 'w').write('m')\n",
         true, "CONVERTING V2 40K MODEL (ONE-TIME)", nullptr, 0.35f},
        {"error", "print('ERROR first')\nprint('ERROR checkpoint has no weight dict at all')\nsys.exit(3)\n", false,
         "CONVERT FAILED: CHECKPOINT HAS NO WEIGHT DIC", "checkpoint has no weight dict at all", 0.0f},
        {"silent", "", false, "CONVERT FAILED (CHECK PYTHON+TORCH)", "", 0.0f},
        {"error output", "sys.stderr.write('x' * 500 + 'Traceback: torch missing')\nsys.exit(1)\n", false,
         "CONVERT FAILED (CHECK PYTHON+TORCH)", nullptr, 0.0f},
        {"exit 1 with model", "open(out, 'w').write('half')\nsys.exit(1)\n", false,
         "CONVERT FAILED (CHECK PYTHON+TORCH)", "", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folders.installConverter(c.script);
        folders.takeLog();
        const auto region = aRegion();
        const juce::File result = engine->ensureConverted(checkpoint, region);
        EXPECT_EQ(result, c.ok ? convertedPath() : juce::File());
        EXPECT_EQ(convertedPath().existsAsFile(), c.ok);
        EXPECT_EQ(engine->getEngineInfo(), c.status);
        EXPECT_FLOAT_EQ(region->progress.load(), c.progress);
        const auto log = folders.takeLog();
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[2], "skeleton: NONE MATCHED  helper=0");
        EXPECT_EQ(log[3], "python fallback: script=" + folders.converterScript().getFullPathName().toStdString() +
                              "  python=/usr/bin/python3");
        if (c.ok) {
            EXPECT_EQ(log.size(), 4u);
        } else if (c.logged) {
            EXPECT_EQ(log.back(), std::string("python converter failed: ") + c.logged);
        } else {
            EXPECT_EQ(log.back(), "python converter failed: " + std::string(376, 'x') + "Traceback: torch missing");
        }
        // Removes a successful case's model so the next case converts again.
        convertedPath().deleteFile();
    }
}

TEST_F(ConverterFallbackTest, BothBakesFailingLeadsToTheConverter) {
    ::unsetenv("QUENDA_CONVD");
    test::StandInEngine standIn;
    test::StandInEngine::set("QUENDA_FAKE_BAKE", "fail");
    // Fits the voice by its meta, but its manifest wants another shape.
    const juce::File skeleton = folders.skeletonWithMeta("shape_mismatch.tlsk",
        R"({"version": "v2", "sr": "40k", "sampleRate": 40000, "block": 1200, "dim": 768, "dynamic": 0})", "odd.tlsk");
    folders.installConverter("open(out, 'w').write('m')\n");
    // The chain runs in order: the engine's bake fails, the in-process bake fails on the shape
    // mismatch, then the converter makes the model.
    EXPECT_EQ(engine->ensureConverted(checkpoint, nullptr), convertedPath());
    const auto log = folders.takeLog();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[2], "skeleton: " + skeleton.getFullPathName().toStdString() + "  helper=1");
    EXPECT_EQ(log[3], "isolated bake failed: died=0 err=BAKE failed in the stand-in");
    EXPECT_EQ(log[4].rfind("in-process bake failed: ", 0), 0u) << log[4];
    EXPECT_EQ(log[5].rfind("python fallback: ", 0), 0u) << log[5];
    EXPECT_EQ(engine->getEngineInfo(), "CONVERTING V2 40K MODEL (ONE-TIME)");
}

// Three ways the converter is unusable, in order: a python path that does not exist, a script
// others can write to (mode 0666), and no script at all. Each returns an empty file with its own
// status, and the refused script leaves no model.
TEST_F(ConverterFallbackTest, MissingPiecesAndRefusals) {
    folders.installConverter("open(out, 'w').write('m')\n");
    {
        test::ScopedEnv python("TALMERA_PYTHON", std::string("/no/such/python"));
        EXPECT_EQ(engine->ensureConverted(checkpoint, nullptr), juce::File());
        EXPECT_EQ(engine->getEngineInfo(), "CONVERTER PYTHON NOT FOUND");
        EXPECT_EQ(folders.takeLog().back(), "python fallback: script=" +
                  folders.converterScript().getFullPathName().toStdString() + "  python=/no/such/python");
    }
    ASSERT_EQ(::chmod(folders.converterScript().getFullPathName().toRawUTF8(), 0666), 0);
    EXPECT_EQ(engine->ensureConverted(checkpoint, nullptr), juce::File());
    EXPECT_EQ(engine->getEngineInfo(), "NO CONVERTER INSTALLED (PLACEHOLDER)");
    EXPECT_EQ(folders.takeLog().back(), "python fallback refused: " +
              folders.converterScript().getFullPathName().toStdString() + " is writable by others");
    EXPECT_FALSE(convertedPath().exists());

    ASSERT_TRUE(folders.converterScript().deleteFile());
    EXPECT_EQ(engine->ensureConverted(checkpoint, nullptr), juce::File());
    EXPECT_EQ(engine->getEngineInfo(), "NO CONVERTER INSTALLED (PLACEHOLDER)");
}

// The skeletons are back, so the model is baked and the converter is asked only for the bank, with
// --index-only. The script records its arguments, leaves a partial bank and exits 2. That bank is
// deleted, and the second call neither logs nor runs the script again, since the calls file keeps
// its length.
TEST_F(ConverterFallbackTest, AFailedIndexOnlyRunIsNotRepeated) {
    folders.restoreSkeletons();
    ASSERT_TRUE(index.replaceWithText("not a faiss index"));
    const juce::File calls = folders.scratch("calls");
    folders.installConverter("open(" + folders.quoted(calls) + ", 'a').write(' '.join(sys.argv) + '\\n')\n"
                             "open(out[:-5] + '.bank', 'w').write('half')\nsys.exit(2)\n");
    const juce::File converted = engine->ensureConverted(checkpoint, nullptr);
    EXPECT_EQ(converted, convertedPath());
    EXPECT_TRUE(converted.existsAsFile());
    const juce::String script = folders.converterScript().getFullPathName();
    EXPECT_EQ(calls.loadFileAsString(), script + " " + checkpoint.getFullPathName() + " " +
                                            converted.getFullPathName() + " --index-only\n");
    // The failure text is empty because the script printed no ERROR line.
    EXPECT_EQ(folders.takeLog().back(), "python converter failed: ");
    EXPECT_FALSE(converted.withFileExtension("bank").exists());  // what the failed run wrote is gone
    EXPECT_EQ(engine->ensureConverted(checkpoint, nullptr), converted);
    EXPECT_TRUE(folders.takeLog().empty());
    EXPECT_EQ(calls.loadFileAsString().length(), (script + " " + checkpoint.getFullPathName() + " " +
                                                  converted.getFullPathName() + " --index-only\n").length());
}

// The stopper waits for the child's pid file, waits 100 ms more, then asks the engine thread to
// stop. ensureConverted must return within kPromptReturn of that, with the child killed and reaped
// and its partial model gone.
TEST_F(ConverterFallbackTest, AHangingConverterIsKilledAndReapedOnStop) {
    const juce::File pidFile = folders.scratch("pid");
    folders.installConverter("import os, time\nopen(" + folders.quoted(pidFile) +
                             ", 'w').write(str(os.getpid()))\nopen(out, 'w').write('partial')\ntime.sleep(600)\n");
    std::chrono::steady_clock::time_point askedAt;
    std::thread stopper([&] {
        while (!pidFile.existsAsFile() || pidFile.loadFileAsString().isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        askedAt = std::chrono::steady_clock::now();
        engine->signalThreadShouldExit();
    });
    const juce::File result = engine->ensureConverted(checkpoint, nullptr);
    const auto took = std::chrono::steady_clock::now() - askedAt;
    stopper.join();
    EXPECT_EQ(result, juce::File());
    EXPECT_LT(took, test::kPromptReturn);  // not the child's 600 s
    test::expectReaped(pidFile.loadFileAsString().getIntValue());
    EXPECT_FALSE(convertedPath().exists());
    // The status stays at the converting text; stopping sets no failure status.
    EXPECT_EQ(engine->getEngineInfo(), "CONVERTING V2 40K MODEL (ONE-TIME)");
}

// Runs the project's converter only when torch and onnx import; progress then reaches 0.35. The
// script is then run directly on the hostile fixture, which it must refuse with a non-zero exit
// and an ERROR line, and the marker path must not appear.
TEST_F(ConverterFallbackTest, TheProjectsConverterUnpicklesRestrictedly) {
    if (test::runCommand({"/usr/bin/python3", "-c", "import torch, onnx"}).status != 0)
        GTEST_SKIP() << "no torch for /usr/bin/python3";
    folders.installConverterFile(test::sourceDir() / "tests/plugin/support/export_rvc_onnx.py");
    const auto region = aRegion();
    const juce::File converted = engine->ensureConverted(checkpoint, region);
    ASSERT_TRUE(converted.existsAsFile()) << engine->getEngineInfo();
    EXPECT_FLOAT_EQ(region->progress.load(), 0.35f);

    // A hostile pickle that got past inspection would be refused by torch, not run.
    const juce::File mark("/tmp/quenda-pth-must-not-exist");
    const auto run = test::runCommand({"/usr/bin/python3", folders.converterScript().getFullPathName().toStdString(),
                                       test::fixtureFile("make_checkpoints.py", "evil_system.pth").string(),
                                       folders.scratch("evil.onnx").getFullPathName().toStdString()});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("ERROR checkpoint refused"), std::string::npos) << run.output;
    EXPECT_FALSE(mark.exists());
}

}  // namespace
}  // namespace talmera
