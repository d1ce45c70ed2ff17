#pragma once
// Our plug-in host's side of the built bundles: loading the VST3 and the LV2
// with the framework's hosting code, a play head, parameters by name, blocks.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace juce {
// The message loop's own step (the modal loop helpers are compiled out).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace talmera::test {

struct Bundle {
    const char* format;
    const char* path;       // what the format loads: the VST3 bundle, or the LV2 bundle folder
    const char* resources;  // the bundle's Resources folder
};

inline const Bundle kBundles[] = {
    {"VST3", QUENDA_VST3_BUNDLE, QUENDA_VST3_BUNDLE "/Contents/Resources"},
    {"LV2", QUENDA_LV2_BUNDLE, QUENDA_LV2_BUNDLE "/Resources"},
};

class FakePlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        info.setTimeInSamples(samples);
        info.setIsPlaying(true);
        return info;
    }
    std::int64_t samples = 0;
};

// Every LV2 plug-in the host sees along an absolute search path (a relative
// one crashes the framework): the built bundle's folder and the test's own LV2
// folder, which holds the core bundles and another plug-in. The framework adds
// the machine's own LV2 folders.
inline juce::StringArray lv2Plugins(juce::AudioPluginFormat& lv2, const juce::String& bundlePath) {
    juce::FileSearchPath folders(juce::File(bundlePath).getParentDirectory().getFullPathName());
    folders.add(juce::File(QUENDA_TEST_LV2_PATH));
    return lv2.searchPathsForPlugins(folders, false, false);
}

inline std::unique_ptr<juce::AudioPluginInstance> load(const Bundle& bundle) {
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::AudioPluginFormat* format = nullptr;
    for (auto* candidate : formats.getFormats())
        if (candidate->getName() == bundle.format) format = candidate;
    if (format == nullptr) return nullptr;

    juce::String identifier = std::filesystem::canonical(bundle.path).string();
    if (juce::String(bundle.format) == "LV2") {
        if (!lv2Plugins(*format, identifier).contains(QUENDA_LV2_URI)) return nullptr;
        identifier = QUENDA_LV2_URI;
    }
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format->findAllTypesForFile(descriptions, identifier);
    if (descriptions.isEmpty()) return nullptr;
    juce::String error;
    auto instance = formats.createPluginInstance(*descriptions[0], 48000.0, 512, error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return instance;
}

// One of the plug-in's own parameters by name, never the wrapper's bypass.
inline juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name) {
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(64) == name && parameter != instance.getBypassParameter()) return parameter;
    return nullptr;
}

inline void setPlain(juce::AudioPluginInstance& instance, const juce::String& name, float normalised) {
    auto* parameter = findParameter(instance, name);
    ASSERT_NE(parameter, nullptr) << name;
    parameter->setValueNotifyingHost(normalised);
}

// Runs `count` blocks of 256 samples holding 0.5 and returns the last one.
inline juce::AudioBuffer<float> runBlocks(juce::AudioPluginInstance& instance, FakePlayHead& head, int count) {
    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill(block.getWritePointer(c), 0.5f, 256);
        instance.processBlock(block, midi);
        head.samples += 256;
    }
    return block;
}

// Delivers the test thread's messages (the plug-ins' timers among them) for a while.
inline void pumpMessages(int milliseconds) {
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(1);
}

}  // namespace talmera::test
