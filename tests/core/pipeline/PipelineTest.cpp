/*
 * Checks how Pipeline assembles its models: how a variant list is read, which synthesizer, pitch
 * copy and provider it picks for given acceleration settings, how shared models and the
 * optimized-model cache are used, and how load failures, trimMemory and abort behave. The
 * PipelineSetup fixture points XDG_DATA_HOME at a scratch folder and unsets the two
 * pitch-acceleration variables, so cache writes land in a throwaway place and tests start from
 * default settings. Pipelines are built through make, and CoreML is made to succeed only inside a
 * CoreMlSucceeds scope.
 */
#include "pipeline/Pipeline.h"

#include "ort/CoreMl.h"
#include "OrtTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace talmera {
namespace {
namespace fs = std::filesystem;
using test::modelPath;
using test::ownedTensor;
using test::ScopedEnv;

// Every pipeline test keeps its optimized-model cache in a scratch folder.
class PipelineSetup : public ::testing::Test {
protected:
    // Where a pipeline built under this fixture should put its cache;
    // ModelsAreCachedAndTheCacheIsPrunedFirst compares pipeline->cacheDir against it.
    fs::path cacheFolder() const { return data_.path() / "QUENDA" / "ortcache"; }

    // The content name and a nonempty pitch name are resolved with modelPath, but synth and
    // variants are passed as given, so callers resolve those themselves; an empty rmvpe gives ""
    // and no pitch model.
    std::unique_ptr<Pipeline> make(const std::string& synth, const std::string& variants = "",
                                   Pipeline::Params params = {}, const std::string& rmvpe = "",
                                   const std::string& content = "contentvec_256.onnx") {
        // Overrides whatever thread count the caller set, so every pipeline built here runs
        // single-threaded.
        params.threads = 1;
        return std::make_unique<Pipeline>(modelPath(content), synth, rmvpe.empty() ? "" : modelPath(rmvpe), "", params,
                                          variants);
    }

    // Declared before xdg_, so the scratch folder exists when xdg_ reads its path; members are
    // destroyed in reverse, so the variables are reset before the folder goes away.
    test::ScratchDir data_;
    ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
    ScopedEnv noForce_{"QUENDA_FORCE_RMVPE_STATIC", std::nullopt};
    ScopedEnv noAccelOff_{"QUENDA_NO_RMVPE_ACCEL", std::nullopt};
};

// While it lives, the CoreML switch in detail is on, so CoreML sessions built in that scope
// succeed; the destructor turns it off again, the state the other cases expect.
struct CoreMlSucceeds {
    CoreMlSucceeds() { detail::setCoreMlStandInSucceeds(true); }
    ~CoreMlSucceeds() { detail::setCoreMlStandInSucceeds(false); }
};

// Returns bare file names, and an empty list for a missing folder instead of letting
// directory_iterator throw.
std::vector<std::string> listFolder(const fs::path& dir) {
    std::vector<std::string> names;
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// Items are split on ';' and empty ones skipped; a stem plus "_dyn.onnx" is the dynamic path, the
// last one listed winning, and "_b" plus a positive number is a fixed variant. Zero, negative or
// lettered counts and a bare "_dyn.onnx" are dropped, and the first two cases give the same order
// from reversed input.
TEST(PipelineVariants, ReadsDynamicPathAndFixedLengthVariants) {
    struct Case {
        std::string text;
        std::string dynamicPath;
        std::vector<std::pair<std::string, int>> variants;
    };
    const Case cases[] = {
        {"a_b300.onnx;b_b600.onnx", "", {{"a_b300.onnx", 300}, {"b_b600.onnx", 600}}},
        {"b_b600.onnx;a_b300.onnx", "", {{"a_b300.onnx", 300}, {"b_b600.onnx", 600}}},
        {"v_dyn.onnx", "v_dyn.onnx", {}},
        {"x_b0.onnx;y_bz.onnx;_dyn.onnx", "", {}},
        {"my_band_b300.onnx", "", {{"my_band_b300.onnx", 300}}},
        {"my_b300_band.onnx", "", {}},
        {";;a_dyn.onnx;;b_dyn.onnx;c_b1000.onnx;", "b_dyn.onnx", {{"c_b1000.onnx", 1000}}},
        {"plain.onnx;v_b-5.onnx", "", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        const Pipeline::Variants read = Pipeline::readVariants(c.text);
        EXPECT_EQ(read.dynamicPath, c.dynamicPath) << c.text;
        std::vector<std::pair<std::string, int>> got;
        for (const auto& v : read.shortSynths) {
            got.emplace_back(v.path, v.frames);
            // Reading names loads nothing, so no model and no model frame count yet.
            EXPECT_EQ(v.modelFrames, 0);
            EXPECT_FALSE(v.model);
        }
        EXPECT_EQ(got, c.variants) << c.text;
    }
}

// Main is a 1000-frame model. On the CPU a usable dynamic model replaces it and drops the fixed
// variants, leaving synthFixedFrames 0; failing CoreML acts the same; working CoreML keeps main
// and both variants; a broken dynamic model is ignored; accel 7 acts like the CPU.
TEST_F(PipelineSetup, SynthesizerChoiceFollowsVariantsAndAcceleration) {
    const std::string main = modelPath("echo_b1000.onnx");
    const std::string dyn = modelPath("echo_dyn.onnx");
    const std::string fixedVariants = modelPath("echo_b300.onnx") + ";" + modelPath("echo_b600.onnx");
    // A damaged model under a "_dyn.onnx" name, so readVariants accepts it and only loading can
    // reject it.
    const fs::path broken = data_ / "broken_dyn.onnx";
    fs::copy_file(modelPath("damaged.onnx"), broken);

    struct Case {
        const char* name;
        std::string variants;
        int accel;
        bool coreMlWorks;
        std::string expectedSynth;
        bool dynamic;
        std::size_t variantsKept;
        std::string provider;
        int fixedFrames;
    };
    const Case cases[] = {
        {"no variants", "", 0, false, main, false, 0, "CPU", 1000},
        {"dynamic on the CPU", dyn + ";" + fixedVariants, 0, false, dyn, true, 0, "CPU", 0},
        {"CoreML that fails falls back to the dynamic model", dyn + ";" + fixedVariants, 1, false, dyn, true, 0, "CPU", 0},
        {"CoreML that works keeps the fixed models", dyn + ";" + fixedVariants, 1, true, main, false, 2, "CoreML", 1000},
        {"a broken dynamic model leaves the main one", broken.string() + ";" + fixedVariants, 0, false, main, false, 2,
         "CPU", 1000},
        {"fixed variants alone", fixedVariants, 0, false, main, false, 2, "CPU", 1000},
        {"an unknown acceleration is the CPU", dyn, 7, false, dyn, true, 0, "CPU", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Engaged only for cases that need CoreML to work, and destroyed at the end of each pass,
        // so the next case starts with CoreML failing.
        std::optional<CoreMlSucceeds> coreMl;
        if (c.coreMlWorks) coreMl.emplace();
        Pipeline::Params params;
        params.accel = c.accel;
        const auto pipeline = make(main, c.variants, params);
        // The chosen synthesizer is identified by matching its input shapes against a reference
        // session opened on the expected file.
        const OrtModel expected(test::testEnv(), c.expectedSynth, 1, Accel::CPU, "");
        EXPECT_EQ(pipeline->synth->inputShapes, expected.inputShapes);
        EXPECT_EQ(pipeline->dynamicSynth, c.dynamic);
        EXPECT_EQ(pipeline->shortSynths.size(), c.variantsKept);
        EXPECT_EQ(pipeline->provider(), c.provider);
        EXPECT_EQ(pipeline->synthFixedFrames, c.fixedFrames);
    }
}

// dynamicSynth stays false here: it is set only when the dynamic model comes from the variant
// list.
TEST_F(PipelineSetup, DynamicMainSynthesizerHasNoFixedFrameCount) {
    const auto pipeline = make(modelPath("sine_dyn.onnx"));
    EXPECT_EQ(pipeline->synthFixedFrames, 0);
    EXPECT_FALSE(pipeline->dynamicSynth);
    EXPECT_EQ(pipeline->provider(), "CPU");
}

// Each entry of /proc/self/task is one thread of this process.
int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Each case fails a different loader, and the last fails all three; ten rounds make a thread left
// running after any throw show up as growth in the thread count.
TEST_F(PipelineSetup, EveryLoadFailureJoinsTheLoaderThreadsBeforeThrowing) {
    const std::string absent = (data_ / "absent.onnx").string();
    struct Case {
        const char* name;
        std::string content, synth, rmvpe;
    };
    const Case cases[] = {
        {"content encoder", absent, modelPath("echo_dyn.onnx"), modelPath("rmvpe.onnx")},
        {"pitch model", modelPath("contentvec_256.onnx"), modelPath("echo_dyn.onnx"), modelPath("damaged.onnx")},
        {"synthesizer", modelPath("contentvec_256.onnx"), modelPath("truncated.onnx"), modelPath("rmvpe.onnx")},
        {"all three", absent, absent, modelPath("damaged.onnx")},
    };
    const int before = threadCount();
    for (int round = 0; round < 10; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Pipeline::Params params;
            params.threads = 1;
            EXPECT_THROW(Pipeline(c.content, c.synth, c.rmvpe, "", params), Ort::Exception);
        }
    }
    EXPECT_EQ(threadCount(), before);
    // A missing content model must name its file in the error text.
    try {
        Pipeline::Params params;
        params.threads = 1;
        Pipeline(absent, modelPath("echo_dyn.onnx"), "", "", params);
    } catch (const Ort::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("absent.onnx"), std::string::npos) << e.what();
    }
}

// The second pipeline shares featureCache, content and rmvpe with the first but loads its own
// synthesizer; mel is true because the shared pitch model is the mel one.
TEST_F(PipelineSetup, SharedContentAndPitchModelsAreReused) {
    const auto first = make(modelPath("echo_dyn.onnx"), "", {}, "rmvpe.onnx");
    Pipeline::Params params;
    params.threads = 1;
    // Given models are used as they are, whatever the paths say.
    Pipeline second("unused-content.onnx", modelPath("sine_dyn.onnx"), "unused-pitch.onnx", "", params, "",
                    first->featureCache, first->content, first->rmvpe);
    EXPECT_EQ(second.content.get(), first->content.get());
    EXPECT_EQ(second.rmvpe.get(), first->rmvpe.get());
    EXPECT_EQ(second.featureCache.get(), first->featureCache.get());
    EXPECT_NE(second.synth.get(), first->synth.get());
    EXPECT_TRUE(second.mel);
}

// Only the mel-input pitch model turns the mel front end on; the 1-D model or no pitch model
// leaves it off.
TEST_F(PipelineSetup, PitchModelDecidesTheMelFrontEnd) {
    EXPECT_TRUE(make(modelPath("echo_dyn.onnx"), "", {}, "rmvpe.onnx")->mel);
    EXPECT_FALSE(make(modelPath("echo_dyn.onnx"), "", {}, "rmvpe_wave1d.onnx")->mel);
    const auto none = make(modelPath("echo_dyn.onnx"));
    EXPECT_FALSE(none->rmvpe);
    EXPECT_FALSE(none->mel);
}

// accel 1 asks for CoreML. If CoreML fails, no fixed-size copy is made; QUENDA_FORCE_RMVPE_STATIC
// forces a separate 1120-frame copy anyway; with CoreML working the copy runs on CoreML unless
// QUENDA_NO_RMVPE_ACCEL is "1" or the params ask for the CPU.
TEST_F(PipelineSetup, FixedSizePitchCopyOnlyWhenItRunsAccelerated) {
    Pipeline::Params coreMl;
    coreMl.accel = 1;
    {
        const auto pipeline = make(modelPath("echo_dyn.onnx"), "", coreMl, "rmvpe.onnx");
        EXPECT_FALSE(pipeline->rmvpeStatic);  // CoreML failed: the copy would run on the CPU
        EXPECT_EQ(pipeline->rmvpeStaticFrames, 0);
    }
    {
        // An empty value still forces the copy: only whether the variable is set counts.
        ScopedEnv force("QUENDA_FORCE_RMVPE_STATIC", "");
        const auto pipeline = make(modelPath("echo_dyn.onnx"), "", coreMl, "rmvpe.onnx");
        ASSERT_TRUE(pipeline->rmvpeStatic);
        EXPECT_EQ(pipeline->rmvpeStaticFrames, 1120);
        EXPECT_EQ(pipeline->rmvpeStatic->inputShapes[0], (std::vector<std::int64_t>{1, 128, 1120}));
        EXPECT_NE(pipeline->rmvpeStatic.get(), pipeline->rmvpe.get());
    }
    {
        CoreMlSucceeds works;
        const auto pipeline = make(modelPath("echo_dyn.onnx"), "", coreMl, "rmvpe.onnx");
        ASSERT_TRUE(pipeline->rmvpeStatic);
        EXPECT_EQ(pipeline->rmvpeStatic->provider, "CoreML");
        ScopedEnv off("QUENDA_NO_RMVPE_ACCEL", "1");
        EXPECT_FALSE(make(modelPath("echo_dyn.onnx"), "", coreMl, "rmvpe.onnx")->rmvpeStatic);
        EXPECT_FALSE(make(modelPath("echo_dyn.onnx"), "", {}, "rmvpe.onnx")->rmvpeStatic);  // CPU asked for
    }
}

// Ten old files with distinct, increasing modification times are planted first; after one build
// eight remain beside the three new cached models, so two were removed.
TEST_F(PipelineSetup, ModelsAreCachedAndTheCacheIsPrunedFirst) {
    fs::create_directories(cacheFolder());
    for (int i = 0; i < 10; ++i) {
        const fs::path old = cacheFolder() / ("old" + std::to_string(i) + ".onnx");
        test::writeBytes(old, {1});
        ASSERT_TRUE(test::setModificationTime(old, 1600000000 + i, 0));
    }
    const auto pipeline = make(modelPath("echo_dyn.onnx"), "", {}, "rmvpe.onnx");
    EXPECT_EQ(pipeline->cacheDir, cacheFolder().string());
    int old = 0, cached = 0;
    for (const auto& name : listFolder(cacheFolder())) (name.rfind("old", 0) == 0 ? old : cached)++;
    EXPECT_EQ(old, 8);
    EXPECT_EQ(cached, 3);  // content encoder, pitch model and synthesizer
}

// Without HOME the cache is off even though XDG_DATA_HOME is still set: cacheDir is empty and the
// folder stays empty.
TEST_F(PipelineSetup, WithoutHomeNothingIsWritten) {
    ScopedEnv home("HOME", std::nullopt);
    const auto pipeline = make(modelPath("echo_dyn.onnx"), "", {}, "rmvpe.onnx");
    EXPECT_EQ(pipeline->cacheDir, "");
    EXPECT_TRUE(listFolder(data_.path()).empty());
}

// The note is printed once per pipeline built with an index rate and no index bank, not once per
// process, so each of two builds prints it; a build without an index rate prints none.
TEST_F(PipelineSetup, IndexRateWithoutBankPrintsTheNoteOncePerBuild) {
    const std::string note = "talmera: note \xe2\x80\x94 index rate set but no index bank loaded; blend inactive.\n";
    ASSERT_EQ(note.size(), 75u);
    Pipeline::Params params;
    params.indexRate = 0.75f;
    // ONNX Runtime's own warnings may share the stream; the note is one whole line.
    auto notesIn = [&](const std::string& text) {
        int count = 0;
        // Searching again from at + 1 finds every occurrence, and each must begin a line, so a
        // note spliced into another line fails.
        for (std::size_t at = text.find(note); at != std::string::npos; at = text.find(note, at + 1)) {
            EXPECT_TRUE(at == 0 || text[at - 1] == '\n');
            ++count;
        }
        return count;
    };
    for (int build = 0; build < 2; ++build) {
        testing::internal::CaptureStderr();
        make(modelPath("echo_dyn.onnx"), "", params);
        EXPECT_EQ(notesIn(testing::internal::GetCapturedStderr()), 1);
    }
    testing::internal::CaptureStderr();
    make(modelPath("echo_dyn.onnx"));
    EXPECT_EQ(notesIn(testing::internal::GetCapturedStderr()), 0);
}

// Each content layout is paired with a dynamic synthesizer from the variant list; two trimMemory
// calls in a row must not throw, and afterwards the pitch model still maps 32 mel frames to 32
// rows of 360 values.
TEST_F(PipelineSetup, TrimMemoryRunsEachSessionAndIgnoresFailedRuns) {
    for (const char* content : {"contentvec_768_mask.onnx", "contentvec_768_1d.onnx", "phone_rnd.onnx"}) {
        SCOPED_TRACE(content);
        const auto pipeline = make(modelPath("echo_dyn.onnx"), modelPath("echo_dyn.onnx"), {}, "rmvpe.onnx", content);
        EXPECT_NO_THROW(pipeline->trimMemory());
        EXPECT_NO_THROW(pipeline->trimMemory());
        // The models still run afterwards.
        std::map<std::string, Ort::Value> inputs;
        inputs.emplace("mel", ownedTensor<float>({1, 128, 32}, std::vector<float>(128 * 32, 0.0f)));
        std::vector<std::int64_t> shape;
        pipeline->rmvpe->run(inputs, shape, &pipeline->runOptions);
        EXPECT_EQ(shape, (std::vector<std::int64_t>{1, 32, 360}));
    }
}

// abort sets abortFlag and stops later runs that use the shared runOptions: a content run on 640
// samples throws an Ort::Exception mentioning "terminate".
TEST_F(PipelineSetup, AbortStopsRunsThroughTheSharedRunOptions) {
    const auto pipeline = make(modelPath("echo_dyn.onnx"));
    EXPECT_FALSE(pipeline->abortFlag.load());
    pipeline->abort();
    EXPECT_TRUE(pipeline->abortFlag.load());
    std::map<std::string, Ort::Value> inputs;
    inputs.emplace("source", ownedTensor<float>({1, 640}, std::vector<float>(640, 0.1f)));
    std::vector<std::int64_t> shape;
    try {
        pipeline->content->run(inputs, shape, &pipeline->runOptions);
        FAIL() << "an aborted run went through";
    } catch (const Ort::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("terminate"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace talmera
