// The plug-in's state as the host saves and restores it.
#include "PluginProcessor.h"

namespace {
const juce::Identifier kStateType{"TALMERA_STATE"};
const juce::Identifier kSessionDir{"sessionDir"};
const juce::Identifier kModelPath{"modelPath"};
}  // namespace

void TalmeraAudioProcessor::getStateInformation(juce::MemoryBlock& destData) {
    juce::ValueTree root(kStateType);
    root.appendChild(apvts.copyState(), nullptr);
    root.setProperty(kSessionDir, getSessionDir().getFullPathName(), nullptr);
    root.setProperty(kModelPath, engine.getModelFile().getFullPathName(), nullptr);
    if (const auto xml = root.createXml()) copyXmlToBinary(*xml, destData);
}

void TalmeraAudioProcessor::setStateInformation(const void* data, int sizeInBytes) {
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr) return;
    const auto root = juce::ValueTree::fromXml(*xml);
    if (!root.isValid()) return;

    const auto params = root.getChildWithName(apvts.state.getType());
    if (params.isValid()) apvts.replaceState(params);

    const juce::String sessionPath = root.getProperty(kSessionDir).toString();
    setSessionDir(juce::File::isAbsolutePath(sessionPath) ? juce::File(sessionPath) : juce::File());

    const juce::String modelPath = root.getProperty(kModelPath).toString();
    if (juce::File::isAbsolutePath(modelPath) && juce::File(modelPath).existsAsFile()) engine.setModelFile(juce::File(modelPath));

    engine.setParams(currentParams());
    rebuildPlaybackSnapshot();
}
