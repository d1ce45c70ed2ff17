// The plug-in's state as the host saves and restores it: "TALMERA_STATE"
// holding the parameters, the session folder, the voice model and the
// regions. Hosts keep the blob opaque; it is read back with the checks of
// StateBlob and StateDocument, since a project file may come from anyone.
#include "PluginProcessor.h"
#include "RegionsState.h"
#include "StateBlob.h"
#include "StateDocument.h"

namespace {
const juce::Identifier kStateType{"TALMERA_STATE"};
const juce::Identifier kSessionDir{"sessionDir"};
const juce::Identifier kModelPath{"modelPath"};
const juce::Identifier kRegions{"REGIONS"};
}  // namespace

void TalmeraAudioProcessor::getStateInformation(juce::MemoryBlock& destData) {
    juce::ValueTree root(kStateType);
    root.appendChild(apvts.copyState(), nullptr);
    root.setProperty(kSessionDir, getSessionDir().getFullPathName(), nullptr);
    root.setProperty(kModelPath, engine.getModelFile().getFullPathName(), nullptr);
    root.appendChild(talmera::saveRegions(regions, settingsChangeWaiting()), nullptr);
    if (const auto xml = root.createXml()) copyXmlToBinary(*xml, destData);
}

void TalmeraAudioProcessor::setStateInformation(const void* data, int sizeInBytes) {
    const auto xml = talmera::parseStateBlob(data, sizeInBytes);
    if (xml == nullptr) return;
    const auto root = juce::ValueTree::fromXml(*xml);
    if (!root.isValid()) return;

    if (auto params = root.getChildWithName(apvts.state.getType()).createCopy(); params.isValid()) {
        talmera::removeNonFiniteParamValues(params);
        apvts.replaceState(params);
    }
    setSessionDir(talmera::readSessionDir(root));
    if (const auto model = talmera::readModelFile(root); model != juce::File()) engine.setModelFile(model);
    // The parameter tree names the model the engine holds, never one that
    // the document named and the checks refused.
    if (const auto model = engine.getModelFile(); model != juce::File())
        apvts.state.setProperty(kModelPath, model.getFullPathName(), nullptr);
    else
        apvts.state.removeProperty(kModelPath, nullptr);

    const bool regionsWait = talmera::restoreRegions(regions, root.getChildWithName(kRegions));

    // A restore is a hand-over of its own: the engine takes the restored
    // settings, the restored regions keep their status and the generation
    // stays, so opening a project converts nothing again.
    engine.setParams(currentParams());
    paramsDirty.store(false);
    if (regionsWait) engine.notify();
    rebuildPlaybackSnapshot();
}
