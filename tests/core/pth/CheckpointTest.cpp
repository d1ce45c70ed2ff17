/*
 * Checks the checkpoint reader against fixture files that a script produces. A checkpoint opens
 * either in full, which converts tensor bytes to float32 data, or for metadata only, which keeps
 * shapes but leaves data empty; most tests open both ways and expect the same outcome. Tensors are
 * compared bit for bit with float dumps listed in expected.tsv. Voice metadata, config rendering
 * and the exact error text of every refused file are checked as well. Errors come back as text
 * through thrownText, so one table can hold what each mode should say.
 */
#include "pth/Checkpoint.h"

#include "Fixtures.h"
#include "ScopedEnv.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace talmera::pth {
namespace {

constexpr char kScript[] = "make_checkpoints.py";

// Resolves a name inside the folder of fixtures made by kScript.
std::string fixture(const std::string& name) { return test::fixtureFile(kScript, name).string(); }

// Splits a comma-separated shape cell, so "2,3" gives {2, 3}. An empty cell gives an empty shape,
// because getline finds no field in an empty stream; std::stoll throws on a non-numeric field.
std::vector<std::int64_t> shapeOf(const std::string& text) {
    std::vector<std::int64_t> shape;
    std::stringstream in(text);
    for (std::string d; std::getline(in, d, ',');) shape.push_back(std::stoll(d));
    return shape;
}

// Reads a raw dump as host-order float32 values. Bytes past the last whole float are dropped, and
// an empty file yields an empty vector without calling memcpy.
std::vector<float> floatsIn(const std::string& path) {
    const auto bytes = test::readBytes(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Every tensor the fixture script lists reads back with torch's own float32
// values, in both reading modes.
TEST(Checkpoint, TensorsReadBackAsTorchConvertsThem) {
    // Each row holds a file, a tensor name, a dtype, a shape and the name of a float dump,
    // separated by tabs.
    std::ifstream list(test::fixtureDir(kScript) / "expected.tsv");
    // Full checkpoints are cached per file, so each is parsed once across all its rows; the
    // metadata-only one below is opened anew for each row.
    std::map<std::string, std::unique_ptr<Checkpoint>> full;
    int checked = 0;
    for (std::string line; std::getline(list, line);) {
        if (line.empty()) continue;
        std::stringstream fields(line);
        std::string file, name, dtype, shape, values;
        std::getline(fields, file, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, dtype, '\t');
        std::getline(fields, shape, '\t');
        std::getline(fields, values, '\t');
        SCOPED_TRACE(file + " " + name);
        auto& checkpoint = full[file];
        if (!checkpoint) checkpoint = std::make_unique<Checkpoint>(fixture(file), false);
        const Tensor* t = checkpoint->find(name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->dtype, dtype);
        EXPECT_EQ(t->shape, shapeOf(shape));
        const std::vector<float> expected = floatsIn(fixture(values));
        ASSERT_EQ(t->data.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // NaN payloads are not compared. Every other element must match by bits, so a flipped
            // sign on zero or a one-ulp rounding difference fails.
            if (std::isnan(expected[i])) ASSERT_TRUE(std::isnan(t->data[i])) << i;
            else ASSERT_EQ(std::bit_cast<std::uint32_t>(t->data[i]), std::bit_cast<std::uint32_t>(expected[i])) << i;
        }
        // Metadata mode must find the same tensor with the same shape but carry no element data.
        const Checkpoint meta(fixture(file), true);
        const Tensor* m = meta.find(name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->shape, t->shape);
        EXPECT_TRUE(m->data.empty());
        ++checked;
    }
    // Guards against an unreadable or cut expected.tsv, which would otherwise leave the loop with
    // nothing to check.
    EXPECT_GE(checked, 30);
}

TEST(Checkpoint, VoiceModelMetadataAndConfig) {
    const Checkpoint voice(fixture("voice.pth"), false);
    EXPECT_EQ(voice.version, "v2");
    EXPECT_EQ(voice.sr, "40k");
    EXPECT_EQ(voice.sampleRate, 40000);
    EXPECT_TRUE(voice.f0);
    EXPECT_EQ(voice.info, "300epoch");
    EXPECT_EQ(voice.embeddingDim(), 768);
    EXPECT_EQ(voice.configString(),
              "[1025,32,192,192,768,2,6,3,0,\"1\",[3,7,11],[[1,3,5],[1,3,5],[1,3,5]],[10,10,2,2],512,"
              "[16,16,4,4],109,256,40000]");
    std::vector<std::string> names;
    for (const Tensor& t : voice.tensors) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"enc_p.emb_phone.weight", "enc_p.emb_phone.bias",
                                               "enc_p.emb_pitch.weight", "emb_g.weight", "dec.conv_pre.weight",
                                               "dec.conv_pre.bias"}));
    // The expected count adds the element counts of the six tensors and totals 3202.
    EXPECT_EQ(voice.totalParams(), 4 * 768 + 4 + 8 * 4 + 16 + 6 * 4 * 3 + 6);
    EXPECT_EQ(voice.find("missing"), nullptr);
}

TEST(Checkpoint, ConfigRendering) {
    // Floats render with at most six significant digits and switch to exponent form, as in
    // 1.23457e+06 and 1e-05; null and true appear as in JSON.
    EXPECT_EQ(Checkpoint(fixture("meta_config_mixed.pth"), true).configString(),
              "[0.5,1.23457e+06,1e-05,\"a\",{\"a\":1.5},[1,2],null,true,-3]");
    // This fixture's config comes out as the single word null, not as an empty list.
    EXPECT_EQ(Checkpoint(fixture("meta_sr_40k.pth"), true).configString(), "null");
    EXPECT_EQ(Checkpoint(fixture("proto4.pth"), true).configString(), "[1,2.5,\"x\",40000]");
}

TEST(Checkpoint, OffsetWithinTheDeclaredStorageReadsItsOwnElements) {
    const Checkpoint fits(fixture("fits.pth"), false);
    EXPECT_EQ(fits.tensors.at(0).data, (std::vector<float>{10, 11, 12, 13, 14, 15}));
    const Checkpoint empty(fixture("empty_past_storage.pth"), false);
    EXPECT_EQ(empty.tensors.at(0).shape, std::vector<std::int64_t>{0});
    EXPECT_TRUE(empty.tensors.at(0).data.empty());
    // A storage straight in the state dict is a one-element tensor.
    const Checkpoint bare(fixture("bare_storage.pth"), false);
    EXPECT_TRUE(bare.tensors.at(0).shape.empty());
    EXPECT_EQ(bare.tensors.at(0).data, std::vector<float>{0.0f});
}

TEST(Checkpoint, RepeatedKeysKeepBothTensorsAndFindTheFirst) {
    const Checkpoint dup(fixture("meta_duplicate.pth"), false);
    ASSERT_EQ(dup.tensors.size(), 2u);
    EXPECT_EQ(dup.find("w"), &dup.tensors[0]);
    EXPECT_EQ(dup.find("w")->data, (std::vector<float>{1, 1}));
}

TEST(Checkpoint, FirstPickleInNameOrderIsTheCheckpoint) {
    EXPECT_EQ(Checkpoint(fixture("two_folders.pth"), true).version, "second");
}

TEST(Checkpoint, NumbersIgnoreTheProcessLocale) {
    // LOCPATH points at the fixture folder so that de_DE.UTF-8 can be loaded from there; the
    // ASSERT ends the test if the locale cannot be set.
    const test::ScopedEnv locales("LOCPATH", test::fixtureDir("make_comma_locale.py").string());
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Everything is parsed and rendered while that locale is active, then the locale goes back to
    // C before any check runs.
    const Checkpoint rate(fixture("meta_sr_44_1k.pth"), true);
    const Checkpoint mixed(fixture("meta_config_mixed.pth"), true);
    Value real(Value::Kind::Float);
    real.real = 2.5;
    // asString renders a float with six fixed decimals, so 2.5 must become 2.500000 with a point
    // whatever the locale.
    const std::string fixed = real.asString();
    std::setlocale(LC_ALL, "C");

    EXPECT_EQ(rate.sampleRate, 44100);
    EXPECT_EQ(mixed.configString(), "[0.5,1.23457e+06,1e-05,\"a\",{\"a\":1.5},[1,2],null,true,-3]");
    EXPECT_EQ(fixed, "2.500000");
}

// One refused fixture and the text expected in each reading mode.
struct Refusal {
    const char* file;
    std::string metaError;  // empty: reads for metadata
    // Left empty when the full read fails with the metadata text too.
    std::string fullError;
};

// The error text, or "" when the checkpoint loads.
std::string errorOf(const std::string& path, bool metaOnly) {
    // thrownText runs the constructor and returns what it threw, or kNoException when nothing was
    // thrown; that marker maps to the empty string.
    const std::string text = test::thrownText([&] { Checkpoint checkpoint(path, metaOnly); });
    return text == test::kNoException ? "" : text;
}

// Puts the fixture path in place of the first {path} placeholder, whose length is 6; text without
// a placeholder is returned unchanged.
std::string withPath(std::string text, const std::string& path) {
    const auto at = text.find("{path}");
    if (at != std::string::npos) text.replace(at, 6, path);
    return text;
}

TEST(Checkpoint, RefusedFilesNameTheirFault) {
    const std::string notAllowed = "checkpoint references a type Talmera does not allow: ";
    const std::string plain = " (not a plain RVC state dict)";
    // Rows with only a metadata text expect that same text from the full read.
    const std::vector<Refusal> cases = {
        {"text.pth", "not a zip (no end-of-central-directory)", ""},
        {"short.pth", "cannot read: {path}", ""},
        {"plain_zip.pth", "not a torch checkpoint (no data.pkl): {path}", ""},
        {"toplevel.pth", "not a torch checkpoint (no data.pkl): {path}", ""},
        {"deflated.pth", "compressed zip entry (torch stores uncompressed): deflated/data.pkl", ""},
        {"list_root.pth", "checkpoint root is not a dict: {path}", ""},
        {"training.pth", "checkpoint has no 'weight' state dict (not an RVC model): {path}", ""},
        {"whole_model.pth", notAllowed + "torch.nn.modules.linear.Linear" + plain, ""},
        {"evil_system.pth", notAllowed + "posix.system" + plain, ""},
        {"parameter.pth", notAllowed + "torch._utils._rebuild_parameter" + plain, ""},
        {"numpy.pth", notAllowed + "numpy.core.multiarray._reconstruct" + plain, ""},
        {"complex.pth", notAllowed + "torch.ComplexFloatStorage" + plain, ""},
        {"huge_long.pth", "pickle: LONG too large", ""},
        {"meta_f0_none.pth", "pickle value is not an int", ""},
        {"transposed.pth", "non-contiguous tensor not supported: t", ""},
        {"short_stride.pth", "non-contiguous tensor not supported: w", ""},
        {"negative_dim.pth", "tensor has a negative dimension: w", ""},
        {"exceeds.pth", "tensor exceeds its storage: w", ""},
        {"negative_offset.pth", "tensor exceeds its storage: w", ""},
        {"negative_storage.pth", "tensor exceeds its storage: w", ""},
        {"count_overflow.pth", "tensor exceeds its storage: w", ""},
        // Damage in the tensor bytes shows only when they are read.
        {"int8.pth", "", "unsupported tensor dtype int8 in q"},
        {"huge_storage.pth", "", "read past end of entry: huge_storage/data/0"},
        {"missing_entry.pth", "", "no such zip entry: missing_entry/data/7"},
        {"short_entry.pth", "", "read past end of entry: short_entry/data/0"},
    };
    for (const Refusal& r : cases) {
        const std::string path = fixture(r.file);
        const std::string meta = withPath(r.metaError, path);
        EXPECT_EQ(errorOf(path, true), meta) << r.file;
        // Full mode expects fullError when one is given, else the metadata text.
        EXPECT_EQ(errorOf(path, false), r.fullError.empty() ? meta : r.fullError) << r.file;
    }
    // No refused file may leave anything at this path, so refusing a checkpoint must have no side
    // effect on the file system.
    EXPECT_FALSE(std::filesystem::exists("/tmp/quenda-pth-must-not-exist"));
}

TEST(Checkpoint, PathsThatAreNotFiles) {
    test::ScratchDir dir;
    const std::string missing = (dir / "none.pth").string();
    // A missing file fails on open, while a folder opens but cannot be read.
    EXPECT_EQ(errorOf(missing, true), "cannot open: " + missing);
    EXPECT_EQ(errorOf(dir.path().string(), true), "cannot read: " + dir.path().string());
}

}  // namespace
}  // namespace talmera::pth
