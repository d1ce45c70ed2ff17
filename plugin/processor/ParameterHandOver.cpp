// Settled parameter changes and model selections handed to the conversion
// engine: new settings, a new generation, every converted or failed region
// stale (it keeps playing its old conversion), the conversion thread woken.
#include "PluginProcessor.h"

namespace {

bool sameSettings(const talmera::ConversionEngine::Params& a, const talmera::ConversionEngine::Params& b) {
    return a.pitch == b.pitch && a.formant == b.formant && a.index == b.index && a.protect == b.protect;
}

}  // namespace

void TalmeraAudioProcessor::handOverSettledParams() {
    if (!paramsDirty.load()) return;
    if (!talmera::paramQuietTimeOver(lastParamChangeMs.load(), millisecondClock())) return;
    // Cleared before the values are read: a change that lands during the
    // hand-over sets it again and is handed over on a later tick.
    paramsDirty.store(false);
    // Values that came back to what the engine holds convert nothing again;
    // among them the restored values that a host's wrapper reports back to
    // the plug-in after a state restore.
    if (sameSettings(currentParams(), engine.getParams())) return;
    handOverParams();
}

void TalmeraAudioProcessor::handOverParams() {
    engine.setParams(currentParams());
    ++engine.paramsGeneration;
    {
        const juce::ScopedLock lock(regions.mutex);
        for (const auto& region : regions.regions) {
            // Compare-and-exchange: a region the conversion thread has just
            // taken up keeps its new status.
            int expected = talmera::Region::Converted;
            if (!region->status.compare_exchange_strong(expected, talmera::Region::Stale)) {
                expected = talmera::Region::Failed;
                region->status.compare_exchange_strong(expected, talmera::Region::Stale);
            }
        }
    }
    engine.notify();
}

void TalmeraAudioProcessor::setModelFile(const juce::File& file) {
    engine.setModelFile(file);
    apvts.state.setProperty("modelPath", file.getFullPathName(), nullptr);
    handOverParams();
}

bool TalmeraAudioProcessor::settingsChangeWaiting() const {
    return paramsDirty.load() && !sameSettings(currentParams(), engine.getParams());
}
