/*
 * Tests bake, which turns a checkpoint and a skeleton file into an ONNX model file, using fixtures
 * named after the scripts that make them. The baked bytes are compared with expected files. Baked
 * models are also run through ONNX Runtime on stored inputs and checked against stored audio.
 * Fault tests check the exact error text for each damaged skeleton, that the skeleton is read
 * before the checkpoint, and that a failing bake leaves no file behind. That last check covers
 * every truncation of one skeleton.
 */
#include "pth/Bake.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ArrayFile.h"
#include "ExpectedFiles.h"
#include "CutFile.h"
#include "Fixtures.h"
#include "ort/OrtApi.h"
#include "ThrownText.h"

namespace talmera::pth {
namespace {

using test::thrownText;

// A fixture is found by the name of the script that makes it plus the file name.
std::string skeletonFile(const std::string& name) { return test::fixtureFile("make_skeletons.py", name).string(); }
std::string voiceCheckpoint() { return test::fixtureFile("make_checkpoints.py", "voice.pth").string(); }

template <typename T>
std::vector<T> readArray(const std::string& name) {
    return test::readArray<T>(test::fixtureFile("make_skeletons.py", name));
}

// Runs a baked model on the fixture's fixed input of the given frame count
// and returns its "audio" output.
std::vector<float> runBaked(const std::string& modelPath, std::int64_t frames) {
    // Loads the model with a single intra-op thread and feeds it six named inputs read from the
    // io<frames>_*.bin fixtures.
    ensureOrtApi();
    Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "bake-test");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    Ort::Session session(env, modelPath.c_str(), options);

    // Fixture names carry the frame count, as in io37_phone.bin.
    const std::string io = "io" + std::to_string(frames) + "_";
    auto phone = readArray<float>(io + "phone.bin");
    auto pitch = readArray<std::int64_t>(io + "pitch.bin");
    auto pitchf = readArray<float>(io + "pitchf.bin");
    auto rnd = readArray<float>(io + "rnd.bin");
    // The tensors below wrap these arrays and the vectors read above without copying, so all of
    // them must outlive session.Run.
    std::int64_t lengths[] = {frames};
    std::int64_t speaker[] = {0};
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // phone is [1, frames, 768], pitch and pitchf are [1, frames], and rnd is [1, 192, frames].
    // The lengths and speaker inputs are one-element vectors, with speaker 0.
    const std::int64_t phoneShape[] = {1, frames, 768}, one[] = {1}, framesShape[] = {1, frames},
                       rndShape[] = {1, 192, frames};
    std::vector<Ort::Value> inputs;
    inputs.push_back(Ort::Value::CreateTensor<float>(memory, phone.data(), phone.size(), phoneShape, 3));
    inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, lengths, 1, one, 1));
    inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, pitch.data(), pitch.size(), framesShape, 2));
    inputs.push_back(Ort::Value::CreateTensor<float>(memory, pitchf.data(), pitchf.size(), framesShape, 2));
    inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, speaker, 1, one, 1));
    inputs.push_back(Ort::Value::CreateTensor<float>(memory, rnd.data(), rnd.size(), rndShape, 3));
    // Names pair with the inputs by position, so this order must match the push_back order above.
    const char* inputNames[] = {"phone", "phone_lengths", "pitch", "pitchf", "ds", "rnd"};
    const char* outputNames[] = {"audio"};
    auto outputs = session.Run(Ort::RunOptions{}, inputNames, inputs.data(), inputs.size(), outputNames, 1);

    auto info = outputs[0].GetTensorTypeAndShapeInfo();
    const float* audio = outputs[0].GetTensorMutableData<float>();
    // The audio is copied out while outputs still owns the tensor.
    return std::vector<float>(audio, audio + info.GetElementCount());
}

void expectNear(const std::vector<float>& got, const std::vector<float>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    double worst = 0;
    // Finds the worst absolute difference over all samples, computed in double.
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - expected[i]));
    EXPECT_LT(worst, 1e-4);
}

TEST(Bake, VoiceCheckpointBecomesTheExpectedModel) {
    test::ScratchDir scratch;
    const std::string out = (scratch / "voice_dyn.onnx").string();
    bake(voiceCheckpoint(), skeletonFile("rvc_v2_40k_dyn.tlsk"), out);
    // The comparison is byte for byte, so any change in the written layout fails.
    EXPECT_TRUE(test::readBytes(out) == test::readBytes(skeletonFile("rvc_v2_40k_dyn.expected.onnx")));
    // The folder check shows that nothing but the output is left in the folder.
    EXPECT_EQ(test::folderEntries(scratch.path()), std::vector<std::string>{"voice_dyn.onnx"});

    const auto audio = runBaked(out, 37);
    // 37 frames at 400 samples each give 14800 samples.
    EXPECT_EQ(audio.size(), 37u * 400);
    expectNear(audio, readArray<float>("io37_audio.bin"));
}

TEST(Bake, FixedLengthSkeletons) {
    test::ScratchDir scratch;
    for (const int block : {300, 600, 1200}) {
        const std::string out = (scratch / ("voice_b" + std::to_string(block) + ".onnx")).string();
        bake(voiceCheckpoint(), skeletonFile("rvc_v2_40k_b" + std::to_string(block) + ".tlsk"), out);
        // Only the 300-frame model is run against stored audio; the 600 and 1200 models are only
        // baked.
        if (block == 300) expectNear(runBaked(out, 300), readArray<float>("io300_audio.bin"));
    }
    EXPECT_EQ(test::folderEntries(scratch.path()).size(), 3u);
}

TEST(Bake, RebakeIsByteIdentical) {
    test::ScratchDir scratch;
    const std::string out = (scratch / "voice.onnx").string();
    bake(voiceCheckpoint(), skeletonFile("rvc_v2_40k_b300.tlsk"), out);
    const auto first = test::readBytes(out);
    // Baking again over an existing output must reproduce it byte for byte and leave no extra
    // file.
    bake(voiceCheckpoint(), skeletonFile("rvc_v2_40k_b300.tlsk"), out);
    EXPECT_TRUE(test::readBytes(out) == first);
    EXPECT_EQ(test::folderEntries(scratch.path()), std::vector<std::string>{"voice.onnx"});
}

// Fields before and after the graph, of every wire type, stay as they are and
// in their places; the graph keeps the template's own initializers.
TEST(Bake, FieldsAroundTheGraphAreCopied) {
    test::ScratchDir scratch;
    const std::string out = (scratch / "voice.onnx").string();
    bake(voiceCheckpoint(), skeletonFile("fields_around_graph.tlsk"), out);
    EXPECT_TRUE(test::readBytes(out) == test::readBytes(skeletonFile("fields_around_graph.expected.onnx")));
}

// A rank-0 tensor is written without a dims field; any stored type arrives as
// float32.
TEST(Bake, ScalarAndMatrix) {
    test::ScratchDir scratch;
    const std::string out = (scratch / "scalar.onnx").string();
    bake(test::fixtureFile("make_checkpoints.py", "dtypes.pth").string(), skeletonFile("scalar.tlsk"), out);
    EXPECT_TRUE(test::readBytes(out) == test::readBytes(skeletonFile("scalar.expected.onnx")));
}

TEST(Bake, FaultsFailWithExactTextsAndWriteNothing) {
    // Three graph-field cases share one message, so a graph field written as a varint counts as
    // absent.
    const std::pair<const char*, std::string> cases[] = {
        {"missing_tensor.tlsk",
         "checkpoint is missing tensor 'no.such.tensor' required by the skeleton (wrong config?)"},
        {"non_float.tlsk", "skeleton expects non-float tensor phone_proj"},
        {"rank_mismatch.tlsk", "rank mismatch on enc_p.emb_phone.weight"},
        {"shape_mismatch.tlsk", "shape mismatch on enc_p.emb_phone.weight (model does not fit this skeleton)"},
        {"no_model.tlsk", "skeleton model has no graph field"},
        {"no_graph.tlsk", "skeleton model has no graph field"},
        {"graph_as_varint.tlsk", "skeleton model has no graph field"},
        {"graph_cut.tlsk", "corrupt skeleton model (graph length)"},
        {"field_cut.tlsk", "corrupt protobuf"},
        {"fixed_cut.tlsk", "corrupt protobuf"},
        {"group_field.tlsk", "unsupported protobuf wire type"},
        {"end_group.tlsk", "unsupported protobuf wire type"},
        {"varint_cut.tlsk", "corrupt protobuf varint"},
        {"key_cut.tlsk", "corrupt protobuf varint"},
        {"long_varint.tlsk", "corrupt protobuf varint"},
        {"damaged_entries.tlsk", "skeleton file truncated"},
    };
    test::ScratchDir scratch;
    const std::string out = (scratch / "voice.onnx").string();
    for (const auto& [name, text] : cases)
        EXPECT_EQ(thrownText([&] { bake(voiceCheckpoint(), skeletonFile(name), out); }), text) << name;
    // After all sixteen faults, the scratch folder must still be empty, with no partial output.
    EXPECT_TRUE(test::folderEntries(scratch.path()).empty());
}

// Skeleton faults are found before the checkpoint is read.
TEST(Bake, SkeletonIsReadBeforeTheCheckpoint) {
    test::ScratchDir scratch;
    const std::string missing = (scratch / "none.pth").string();
    const std::string out = (scratch / "voice.onnx").string();
    // When the checkpoint path does not exist, a damaged skeleton still reports its own fault.
    // Only a sound skeleton gets as far as opening the checkpoint.
    EXPECT_EQ(thrownText([&] { bake(missing, skeletonFile("magic_only.tlsk"), out); }), "skeleton file truncated");
    EXPECT_EQ(thrownText([&] { bake(missing, skeletonFile("rvc_v2_40k_dyn.tlsk"), out); }), "cannot open: " + missing);
}

TEST(Bake, UnwritableOutput) {
    test::ScratchDir scratch;
    // The output's parent folder is never created, so the write fails and the message names the
    // output path.
    const std::string out = (scratch / "missing" / "voice.onnx").string();
    EXPECT_EQ(thrownText([&] { bake(voiceCheckpoint(), skeletonFile("rvc_v2_40k_dyn.tlsk"), out); }),
              "cannot write: " + out);
}

// A skeleton cut anywhere fails with one of the reader's or the template
// walk's texts and leaves no file.
TEST(Bake, EveryTruncatedSkeletonFailsCleanly) {
    const auto whole = test::readBytes(skeletonFile("scalar.tlsk"));
    const std::string dtypes = test::fixtureFile("make_checkpoints.py", "dtypes.pth").string();
    test::ScratchDir scratch;
    const std::string path = (scratch / "cut.tlsk").string();
    const std::string out = (scratch / "voice.onnx").string();
    const std::vector<std::string> texts = {"skeleton file truncated", "corrupt skeleton model (graph length)",
                                            "corrupt protobuf", "corrupt protobuf varint",
                                            "skeleton model has no graph field"};
    // Cut just after the graph, the template is whole but for its trailing
    // fields: that one length bakes.
    int baked = 0;
    // Tries every prefix length, from empty up to one byte short of the whole file.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        test::writeCut(path, whole, length);
        const std::string text = thrownText([&] { bake(dtypes, path, out); });
        // A bake that threw nothing is counted, and its output is deleted so the folder check
        // holds for later lengths.
        if (text == "(no exception)") {
            ++baked;
            std::filesystem::remove(out);
            continue;
        }
        // Any other outcome must use one of the five texts and leave only the cut skeleton in the
        // folder.
        ASSERT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << length << ": " << text;
        ASSERT_EQ(test::folderEntries(scratch.path()), std::vector<std::string>{"cut.tlsk"}) << length;
    }
    EXPECT_EQ(baked, 1);
}

}  // namespace
}  // namespace talmera::pth
