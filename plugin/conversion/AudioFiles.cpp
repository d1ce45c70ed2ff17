#include "conversion/AudioFiles.h"

#include "WholeFileWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace talmera::io {
namespace {

// One below the largest int count, as the framework's buffers count in int.
constexpr juce::int64 kMostFrames = 2147483646;

// Writes the whole WAV into `target` and says whether every byte reached it:
// the writer's result, the stream's state after the header was written and
// flushed, and the size on disk against the bytes handed over.
bool writeComplete(const juce::File& target, const juce::AudioBuffer<float>& buffer, double sampleRate) {
    auto stream = std::make_unique<juce::FileOutputStream>(target, 32768);
    if (stream->failedToOpen()) return false;
    juce::WavAudioFormat wav;
    auto* const output = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(output, sampleRate, juce::AudioChannelSet::mono(), 32, {}, 0));
    if (writer == nullptr) return false;
    stream.release();  // the writer owns it now

    const float* const channel = buffer.getReadPointer(0);
    bool complete = writer->writeFromFloatArrays(&channel, 1, buffer.getNumSamples());
    complete = writer->flush() && complete;
    output->flush();
    complete = complete && output->getStatus().wasOk();
    const auto bytes = output->getPosition();
    writer.reset();  // writes the final header and closes the file
    return complete && target.getSize() == bytes;
}

// A header may claim more frames than the file holds. The uncompressed
// formats are held to what their bytes can carry, so a damaged or crafted
// file (a project's takes come from anyone) cannot make us allocate more
// than the file's own size.
juce::int64 framesTheFileCanHold(const juce::AudioFormatReader& reader, const juce::File& file) {
    const auto& format = reader.getFormatName();
    if (format != "WAV file" && format != "AIFF file") return kMostFrames;
    const auto bytesPerFrame = juce::int64(reader.numChannels) * std::max(1u, reader.bitsPerSample / 8);
    return bytesPerFrame > 0 ? file.getSize() / bytesPerFrame : 0;
}

}  // namespace

bool loadMono(const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate, juce::int64 maxFrames) {
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr) return false;
    const auto frames = static_cast<int>(std::min({reader->lengthInSamples, kMostFrames, maxFrames, framesTheFileCanHold(*reader, file)}));
    const auto channels = static_cast<int>(reader->numChannels);
    if (frames < 1 || channels < 1) return false;

    juce::AudioBuffer<float> all(channels, frames);
    if (!reader->read(&all, 0, frames, 0, true, true)) return false;
    // The plain average of the channels, gathered in channel 0.
    const float share = 1.0f / static_cast<float>(channels);
    all.applyGain(0, 0, frames, share);
    for (int c = 1; c < channels; ++c) all.addFrom(0, 0, all, c, 0, frames, share);
    all.setSize(1, frames, true);

    out = std::move(all);
    sampleRate = reader->sampleRate;
    return true;
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate) {
    if (buffer.getNumChannels() < 1) return false;
    const auto temporary = WholeFileWriter::createTemporary(file.getFullPathName().toStdString());
    if (temporary.fd < 0) return false;
    ::close(temporary.fd);
    const juce::File temporaryFile(juce::String::fromUTF8(temporary.path.c_str()));
    if (writeComplete(temporaryFile, buffer, sampleRate) &&
        std::rename(temporary.path.c_str(), file.getFullPathName().toRawUTF8()) == 0)
        return true;
    temporaryFile.deleteFile();
    return false;
}

}  // namespace talmera::io
