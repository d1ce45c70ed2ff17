#pragma once
// What the warm-up converts: half a second of faint noise, written into a
// folder of the plug-in instance's own (mode 0700 under the temporary folder)
// so that no other user can plant a link there and two instances never share
// a file. Conversion thread only, except the destructor.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace talmera {

class WarmUpFiles {
public:
    WarmUpFiles() = default;
    // Removes the folder and whatever is left in it.
    ~WarmUpFiles();
    WarmUpFiles(const WarmUpFiles&) = delete;
    WarmUpFiles& operator=(const WarmUpFiles&) = delete;

    // The private folder, made on first use; an empty file when it cannot be
    // made.
    juce::File folder();
    juce::File input() { return child("quenda-warm-in.wav"); }
    juce::File output() { return child("quenda-warm-out.wav"); }

    // 24000 samples of noise at +-0.005: the sequence of juce::Random seeded
    // with 1234 through nextFloat, computed here so it never changes with the
    // framework.
    static juce::AudioBuffer<float> noise();

private:
    juce::File child(const char* name);
    juce::File made;
};

}  // namespace talmera
