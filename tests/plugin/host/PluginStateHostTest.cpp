// The plug-in's state through the hosts' own wrappers: the built VST3 and LV2
// bundles loaded by our host, state blobs of the plug-in's own handed in the
// way each format carries them, and what the instances give back and play.
#include "FloatWav.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <vector>

namespace talmera::test {
namespace {

constexpr int kRegionFrames = 48000;
constexpr float kConverted = 0.25f;  // every sample of the converted take

// The property of an LV2 state that holds the plug-in's blob, in the text form
// the framework gives it.
const std::regex kStateStringProperty(R"re(StateString>\s*"([^"]*)")re");

// The plug-in's own blob, wrapped the way the format's host side keeps it.
juce::MemoryBlock wrapForHost(juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginBlob) {
    if (instance.getPluginDescription().pluginFormatName == "VST3") {
        // The component's state is the plug-in's blob as it stands.
        juce::XmlElement state("VST3PluginState");
        state.createNewChildElement("IComponent")->addTextElement(pluginBlob.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary(state, wrapped);
        return wrapped;
    }
    // LV2: a state document in which one property holds the blob as text.
    juce::MemoryBlock own;
    instance.getStateInformation(own);
    auto text = own.toString().toStdString();
    std::smatch match;
    if (std::regex_search(text, match, kStateStringProperty))
        text.replace(static_cast<std::size_t>(match.position(1)), static_cast<std::size_t>(match.length(1)),
                     pluginBlob.toBase64Encoding().toStdString());
    return {text.data(), text.size()};
}

// The plug-in's own blob out of what the host side saved.
juce::MemoryBlock pluginBlobOf(juce::AudioPluginInstance& instance) {
    juce::MemoryBlock saved, blob;
    instance.getStateInformation(saved);
    if (instance.getPluginDescription().pluginFormatName == "VST3") {
        const auto state = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
        if (state != nullptr) blob.fromBase64Encoding(state->getChildElementAllSubText("IComponent", {}));
    } else {
        std::smatch match;
        const auto text = saved.toString().toStdString();
        if (std::regex_search(text, match, kStateStringProperty)) blob.fromBase64Encoding(match[1].str());
    }
    return blob;
}

std::unique_ptr<juce::XmlElement> documentOf(const juce::MemoryBlock& pluginBlob) {
    return juce::AudioProcessor::getXmlFromBinary(pluginBlob.getData(), static_cast<int>(pluginBlob.getSize()));
}

juce::MemoryBlock blobOf(const juce::XmlElement& document) {
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(document, blob);
    return blob;
}

// A session folder with one take and its converted take, a voice model file,
// and the document of a project that holds them.
class HostedState : public ::testing::TestWithParam<Bundle> {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.createDirectory().wasOk());
        ASSERT_TRUE(model.create().wasOk());
        writeFloatWav(capture.getFullPathName().toStdString(), std::vector<float>(kRegionFrames, 0.1f), 48000);
        writeFloatWav(take.getFullPathName().toStdString(), std::vector<float>(kRegionFrames, kConverted), 48000);
        instance = load(GetParam());
        ASSERT_NE(instance, nullptr) << GetParam().format;
        prepare(*instance);
    }

    void prepare(juce::AudioPluginInstance& plugin) {
        plugin.setPlayHead(&head);
        plugin.prepareToPlay(48000.0, 256);
    }

    // The project: the instance's own parameters with pitch at +7, the
    // session folder, the model and one converted region at the start.
    std::unique_ptr<juce::XmlElement> project() {
        auto document = documentOf(pluginBlobOf(*instance));
        if (document == nullptr) return nullptr;
        document->setAttribute("sessionDir", session.getFullPathName());
        document->setAttribute("modelPath", model.getFullPathName());
        for (auto* param : document->getChildByName("PARAMS")->getChildIterator())
            if (param->getStringAttribute("id") == "pitch") param->setAttribute("value", 7.0);
        auto* region = document->getChildByName("REGIONS")->createNewChildElement("REGION");
        region->setAttribute("start", 0);
        region->setAttribute("length", kRegionFrames);
        region->setAttribute("sr", 48000.0);
        region->setAttribute("dry", capture.getFullPathName());
        region->setAttribute("conv", take.getFullPathName());
        region->setAttribute("status", "converted");
        return document;
    }

    // Hands a plug-in blob to an instance through its format's wrapper and
    // lets it arrive (LV2 hands restored state over with the next block).
    void restore(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& pluginBlob) {
        const auto wrapped = wrapForHost(plugin, pluginBlob);
        plugin.setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
        playFromStart(plugin, 1);
    }

    // Blocks played from the region's start; the last one.
    juce::AudioBuffer<float> playFromStart(juce::AudioPluginInstance& plugin, int blocks = 2) {
        head.samples = 0;
        return runBlocks(plugin, head, blocks);
    }

    ScratchDir scratch;
    juce::File root{scratch.path().string()};
    juce::File session = root.getChildFile("sess_1733000000000");
    juce::File capture = session.getChildFile("capture_1733000000001.wav");
    juce::File take = session.getChildFile("capture_1733000000001_Alto_r1.wav");
    juce::File model = root.getChildFile("Alto.onnx");
    FakePlayHead head;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_P(HostedState, AnInstancesStateGivesAFreshOneTheSameSession) {
    const auto document = project();
    ASSERT_NE(document, nullptr);
    restore(*instance, blobOf(*document));

    auto fresh = load(GetParam());
    ASSERT_NE(fresh, nullptr);
    prepare(*fresh);
    restore(*fresh, pluginBlobOf(*instance));

    const auto again = documentOf(pluginBlobOf(*fresh));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getStringAttribute("sessionDir"), session.getFullPathName());
    EXPECT_EQ(again->getStringAttribute("modelPath"), model.getFullPathName());
    const auto* regions = again->getChildByName("REGIONS");
    ASSERT_NE(regions, nullptr);
    EXPECT_TRUE(regions->isEquivalentTo(document->getChildByName("REGIONS"), false))
        << regions->toString() << "\n" << document->getChildByName("REGIONS")->toString();
    auto* pitch = findParameter(*fresh, "Pitch");
    ASSERT_NE(pitch, nullptr);
    EXPECT_NEAR(pitch->getValue(), 31.0f / 48.0f, 1e-4);
}

TEST_P(HostedState, ARestoredRegionIsHeardWithDryWetAndGain) {
    const auto document = project();
    ASSERT_NE(document, nullptr);
    restore(*instance, blobOf(*document));
    const float input = 0.5f;  // what runBlocks plays in
    const float minus6 = std::pow(10.0f, -0.3f);
    const struct {
        float dryWet, gain;  // normalised
        float expected;
    } cases[] = {
        {1.0f, 24.0f / 36.0f, kConverted},
        {0.5f, 24.0f / 36.0f, 0.5f * input + 0.5f * kConverted},
        {1.0f, 18.0f / 36.0f, kConverted * minus6},
        {0.0f, 24.0f / 36.0f, input},
    };
    for (const auto& c : cases) {
        setPlain(*instance, "Dry/Wet", c.dryWet);
        setPlain(*instance, "Output Gain", c.gain);
        const auto block = playFromStart(*instance);
        EXPECT_NEAR(block.getSample(0, 10), c.expected, 1e-4) << c.dryWet << " " << c.gain;
        EXPECT_NEAR(block.getSample(1, 200), c.expected, 1e-4) << c.dryWet << " " << c.gain;
    }
}

TEST_P(HostedState, RestoredRegionsStayConverted) {
    const auto document = project();
    ASSERT_NE(document, nullptr);
    restore(*instance, blobOf(*document));
    // Blocks and timer ticks well past the plug-in's quiet time for settings.
    for (int round = 0; round < 10; ++round) {
        playFromStart(*instance, 4);
        pumpMessages(50);
    }
    const auto again = documentOf(pluginBlobOf(*instance));
    ASSERT_NE(again, nullptr);
    const auto* region = again->getChildByName("REGIONS")->getChildElement(0);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->getStringAttribute("status"), "converted");
    EXPECT_NEAR(playFromStart(*instance).getSample(0, 0), kConverted, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostedState, ::testing::ValuesIn(kBundles),
                         [](const auto& bundleCase) { return std::string(bundleCase.param.format); });

}  // namespace
}  // namespace talmera::test
