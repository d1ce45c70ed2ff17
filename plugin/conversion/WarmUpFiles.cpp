/*
 * Owns a private scratch folder for the warm-up's input and output files and makes the noise they
 * carry. folder() creates the folder lazily with mkdtemp and keeps it in made, so input() and
 * output() resolve into the same folder on every call. The destructor deletes the folder and its
 * contents.
 */
#include "WarmUpFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace talmera {

WarmUpFiles::~WarmUpFiles() {
    // An empty path means mkdtemp failed or folder() never ran, so there is nothing to remove.
    if (made.getFullPathName().isNotEmpty()) made.deleteRecursively();
}

juce::File WarmUpFiles::folder() {
    if (made.getFullPathName().isNotEmpty() && made.isDirectory()) return made;
    const juce::File temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    temp.createDirectory();
    // mkdtemp makes the folder with mode 0700 under a name nobody else holds.
    juce::String pattern = temp.getChildFile("quenda-warm-XXXXXX").getFullPathName();
    std::string path = pattern.toStdString();
    // mkdtemp rewrites the XXXXXX in path in place. On failure made becomes an empty file, which
    // child() passes on, and the next call tries again.
    made = ::mkdtemp(path.data()) != nullptr ? juce::File(juce::String::fromUTF8(path.c_str())) : juce::File();
    return made;
}

juce::File WarmUpFiles::child(const char* name) {
    const juce::File dir = folder();
    return dir.getFullPathName().isEmpty() ? juce::File() : dir.getChildFile(name);
}

juce::AudioBuffer<float> WarmUpFiles::noise() {
    constexpr int kSamples = 24000;
    constexpr float kLevel = 0.005f;
    constexpr float kBelowOne = 0.99999988f;  // 1 - 2^-23
    juce::AudioBuffer<float> buffer(1, kSamples);
    float* x = buffer.getWritePointer(0);
    std::uint64_t s = 1234;
    for (int i = 0; i < kSamples; ++i) {
        s = s * 25214903917ULL + 11ULL;
        // Keeps state bits 16 to 47. Dividing by 2^32 maps them into [0, 1), and the min stops
        // float rounding from reaching 1.0, so samples stay in [-kLevel, kLevel).
        const auto bits = static_cast<std::uint32_t>(s >> 16);
        const float u = std::min(static_cast<float>(bits) * (1.0f / 4294967296.0f), kBelowOne);
        x[i] = (2.0f * u - 1.0f) * kLevel;
    }
    return buffer;
}

}  // namespace talmera
