// A plug-in host of our own loads the built VST3 and LV2 bundles, as a host
// application would, and drives them through the framework's hosting code.
#include "EngineProcess.h"
#include "HostedPlugin.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace talmera::test {
namespace {

// Each test runs once per bundle through the instantiation below, with a freshly loaded instance;
// SetUp stops the test when the bundle cannot be loaded.
class PluginHost : public ::testing::TestWithParam<Bundle> {
protected:
    void SetUp() override {
        instance = load(GetParam());
        ASSERT_NE(instance, nullptr) << GetParam().format << " " << GetParam().path;
    }

    // Destroyed with the fixture after each test, so one test's parameter changes never reach the
    // next.
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// minimum and maximum are the numbers the parameter shows as text at normalised 0 and 1;
// normalisedDefault is its default on the 0..1 scale.
struct ExpectedParameter {
    const char* name;
    float minimum, maximum, normalisedDefault;
};
// Example: Output Gain spans -24..12 dB, 36 dB in all, so its 0 dB default sits at 24/36 ≈ 0.667;
// Pitch's -24..24 puts 0 at 0.5.
const ExpectedParameter kParameters[] = {
    {"Pitch", -24, 24, 0.5f},      {"Formant", -1, 1, 0.5f},      {"Index", 0, 1, 0.75f},
    {"Protect", 0, 0.5f, 0.66f},   {"Dry/Wet", 0, 100, 1.0f},     {"Output Gain", -24, 12, 24.0f / 36.0f},
    {"Bypass", 0, 1, 0.0f},
};

TEST_P(PluginHost, ShowsTheSevenParameters) {
    const auto& parameters = instance->getParameters();
    // Only the VST3 is checked by position; the LV2's parameters are looked up by name.
    const bool ordered = juce::String(GetParam().format) == "VST3";
    if (ordered) {
        // The wrapper adds its own bypass after ours.
        ASSERT_EQ(parameters.size(), 8);
        EXPECT_TRUE(instance->getBypassParameter() == parameters[7]);
    }
    // For the VST3, the order of kParameters must match the plug-in's parameter order, index for
    // index.
    for (size_t i = 0; i < std::size(kParameters); ++i) {
        const auto& e = kParameters[i];
        auto* parameter = ordered ? parameters[static_cast<int>(i)] : findParameter(*instance, e.name);
        ASSERT_NE(parameter, nullptr) << e.name;
        EXPECT_EQ(parameter->getName(64), e.name);
        EXPECT_NEAR(parameter->getDefaultValue(), e.normalisedDefault, 1e-4) << e.name;
        // Bypass's range is not checked through its text; only its default is.
        if (juce::String(e.name) != "Bypass") {
            // getFloatValue reads the leading number of the text, so a unit suffix such as " dB"
            // does not affect the comparison.
            EXPECT_NEAR(parameter->getText(0.0f, 32).getFloatValue(), e.minimum, 1e-4) << e.name;
            EXPECT_NEAR(parameter->getText(1.0f, 32).getFloatValue(), e.maximum, 1e-4) << e.name;
        }
    }
}

TEST_P(PluginHost, AcceptsOnlyMatchingMonoOrStereoLayouts) {
    using Set = juce::AudioChannelSet;
    struct Case {
        Set in, out;
        bool accepted;
    };
    // Each case pairs one input bus with one output bus; only equal mono or stereo layouts are
    // expected to pass, and mono only for the VST3.
    const bool lv2 = juce::String(GetParam().format) == "LV2";
    const std::vector<Case> cases = {
        {Set::stereo(), Set::stereo(), true},
        // An LV2 plug-in's ports are fixed in its manifest: only the default layout.
        {Set::mono(), Set::mono(), !lv2},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
        // A VST3 host may always deactivate buses; the plug-in itself refuses an
        // empty layout (checked in process).
    };
    for (const auto& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(instance->checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// The output gain is applied after the bypass, so the bypassed signal must still come out 6 dB
// down.
TEST_P(PluginHost, GainAndBypassAreHeard) {
    FakePlayHead head;
    instance->setPlayHead(&head);
    instance->prepareToPlay(48000.0, 256);
    // -6 dB as an amplitude factor: 10^(-6/20) = 10^-0.3 ≈ 0.501, so an input of 0.5 gives about
    // 0.2506.
    const float minus6 = std::pow(10.0f, -0.3f);
    // 18/36 of the -24..12 dB range is -24 + 18 = -6 dB.
    setPlain(*instance, "Output Gain", 18.0f / 36.0f);  // -6 dB
    auto block = runBlocks(*instance, head, 3);
    EXPECT_NEAR(block.getSample(0, 0), 0.5f * minus6, 1e-4);
    EXPECT_NEAR(block.getSample(1, 255), 0.5f * minus6, 1e-4);
    setPlain(*instance, "Bypass", 1.0f);  // switches the mix off, keeps the gain
    block = runBlocks(*instance, head, 3);
    EXPECT_NEAR(block.getSample(0, 128), 0.5f * minus6, 1e-4);
    // 24/36 maps to -24 + 24 = 0 dB, so the 0.5 input passes through unchanged.
    setPlain(*instance, "Output Gain", 24.0f / 36.0f);  // 0 dB
    block = runBlocks(*instance, head, 3);
    EXPECT_NEAR(block.getSample(0, 128), 0.5f, 1e-4);
    instance->releaseResources();
}

TEST_P(PluginHost, StateRestoresTheParametersInAnotherInstance) {
    FakePlayHead head;
    instance->setPlayHead(&head);
    instance->prepareToPlay(48000.0, 256);
    // Normalised values: Pitch 29/48 on -24..24 is -24 + 29 = +5 semitones, and Dry/Wet 0.4 is 40
    // on its 0..100 scale.
    const std::map<juce::String, float> changed = {{"Pitch", 29.0f / 48.0f}, {"Dry/Wet", 0.4f}, {"Bypass", 1.0f}};
    for (const auto& [name, value] : changed) setPlain(*instance, name, value);
    runBlocks(*instance, head, 1);
    juce::MemoryBlock blob;
    instance->getStateInformation(blob);

    auto other = load(GetParam());
    ASSERT_NE(other, nullptr);
    // Both instances share one play head, whose sample count keeps rising across them.
    other->setPlayHead(&head);
    other->prepareToPlay(48000.0, 256);
    other->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    runBlocks(*other, head, 1);  // LV2 hands restored state over with the next block
    for (const auto& [name, value] : changed) {
        auto* parameter = findParameter(*other, name);
        ASSERT_NE(parameter, nullptr) << name;
        EXPECT_NEAR(parameter->getValue(), value, 1e-3) << name;
    }
}

// The lambda names each instantiation after its format, so the tests show as .../VST3 and .../LV2.
INSTANTIATE_TEST_SUITE_P(Bundles, PluginHost, ::testing::ValuesIn(kBundles),
                         [](const auto& bundleCase) { return std::string(bundleCase.param.format); });

// Whether this process or the one given has mapped `file`.
bool mapped(const std::string& maps, const std::string& file) {
    // A missing maps file reads as empty and gives false; a plain substring search means any
    // mapped path containing `file` counts.
    std::ifstream in(maps);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find(file) != std::string::npos;
}

TEST(PluginBundles, EngineInEachBundleGreetsWithTheBundledRuntime) {
    // LD_LIBRARY_PATH is removed for the whole loop, so the engine can reach the runtime only
    // through the bundle's own layout.
    const ScopedEnv noLibraryPath("LD_LIBRARY_PATH", std::nullopt);
    for (const char* resources : {kBundles[0].resources, kBundles[1].resources}) {
        const auto folder = std::filesystem::canonical(resources);
        EXPECT_TRUE(std::filesystem::is_directory(folder / "skeletons")) << folder;
        EngineProcess engine(folder / "talmera-convd");
        const auto greeting = engine.readLine();
        ASSERT_TRUE(greeting.has_value()) << folder;
        // The maps are read only after the greeting, so the process is already up with its
        // libraries mapped.
        EXPECT_EQ(*greeting, "READY\t1");
        EXPECT_TRUE(mapped("/proc/" + std::to_string(engine.pid()) + "/maps",
                           (folder / "libonnxruntime.so.1").string()))
            << folder;
    }
}

// Where the dynamic loader finds the binary's ONNX Runtime, without running it.
std::filesystem::path resolvedRuntime(const std::filesystem::path& binary) {
    const ScopedEnv noLibraryPath("LD_LIBRARY_PATH", std::nullopt);
    juce::ChildProcess loader;
    // The dynamic loader's --list mode prints each needed library and where it resolves, without
    // running the binary; a failed start gives an empty path.
    if (!loader.start(juce::StringArray{"/lib64/ld-linux-x86-64.so.2", "--list", binary.string()})) return {};
    for (const auto& listed : juce::StringArray::fromLines(loader.readAllProcessOutput())) {
        if (!listed.contains("libonnxruntime.so.1 => ")) continue;
        // Example: "libonnxruntime.so.1 => /x/Resources/libonnxruntime.so.1 (0x…)" yields the text
        // between "=> " and the last " (", and canonical then resolves any links.
        const auto path = listed.fromFirstOccurrenceOf("=> ", false, false).upToLastOccurrenceOf(" (", false, false);
        return std::filesystem::canonical(path.toStdString());
    }
    // An empty path when the runtime isn't listed, which never equals the expected library.
    return {};
}

TEST(PluginBundles, TheLv2IsPickedByItsUriAmongOtherPlugins) {
    juce::LV2PluginFormat lv2;
    // Canonicalised because the LV2 search path must be absolute.
    const auto found = lv2Plugins(lv2, std::filesystem::canonical(kBundles[1].path).string());
    EXPECT_TRUE(found.contains("urn:quenda:test:half-gain")) << found.joinIntoString(" ");
    EXPECT_TRUE(found.contains(QUENDA_LV2_URI)) << found.joinIntoString(" ");

    auto instance = load(kBundles[1]);
    ASSERT_NE(instance, nullptr);
    // The name shows that QUENDA's URI, not its half-gain neighbour, was the one loaded.
    EXPECT_EQ(instance->getName(), "QUENDA");
}

TEST(PluginBundles, EachPluginBinaryFindsItsBundledRuntime) {
    const std::pair<std::filesystem::path, const char*> binaries[] = {
        {QUENDA_VST3_BINARY, kBundles[0].resources},
        {QUENDA_LV2_BINARY, kBundles[1].resources},
    };
    for (const auto& [binary, resources] : binaries) {
        // Both sides are canonical, so links or relative parts in the paths cannot make the same
        // file compare unequal.
        const auto library = std::filesystem::canonical(resources) / "libonnxruntime.so.1";
        EXPECT_EQ(resolvedRuntime(binary), library) << binary;
    }
}

TEST(PluginBundles, BothFormatsLiveInOneProcess) {
    // Each plug-in keeps its own copy of the framework: one format's state
    // calls must not run on the other's.
    auto vst3 = load(kBundles[0]);
    auto lv2 = load(kBundles[1]);
    ASSERT_NE(vst3, nullptr);
    ASSERT_NE(lv2, nullptr);
    // The VST3 is destroyed first; the LV2 must then still prepare and save its state.
    vst3.reset();
    juce::MemoryBlock blob;
    lv2->prepareToPlay(48000.0, 256);
    lv2->getStateInformation(blob);
    // A blob of more than 8 bytes shows the LV2 produced a state with real content.
    EXPECT_GT(blob.getSize(), 8u);
}

}  // namespace
}  // namespace talmera::test
