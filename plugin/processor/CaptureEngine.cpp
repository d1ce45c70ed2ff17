#include "processor/CaptureEngine.h"

#include <algorithm>
#include <cmath>

namespace talmera {
namespace {

constexpr int kLeastScratch = 256;
constexpr int kFileBufferBytes = 32768;
constexpr double kFlushSeconds = 2.0;  // a host that dies mid-take leaves a readable file
constexpr double kRateTolerance = 0.5;

// Milliseconds since 1970 for a take's name, never the same twice in this
// process, so a take armed right after another (a disarm and re-arm, or two
// instances sharing a session folder) never reuses, and deletes, its name.
juce::int64 takeStamp() {
    static std::atomic<juce::int64> last{0};
    juce::int64 previous = last.load();
    juce::int64 stamp = 0;
    do {
        stamp = std::max(juce::Time::currentTimeMillis(), previous + 1);
    } while (!last.compare_exchange_weak(previous, stamp));
    return stamp;
}

}  // namespace

CaptureEngine::CaptureEngine(int fifoSamples) : fifoSamples_(fifoSamples) {
    writerThread.startThread(juce::Thread::Priority::normal);
}

CaptureEngine::~CaptureEngine() {
    if (state.load() == Armed) {
        disarm();
    } else {
        activeWriter_.store(nullptr);
        // A take cut off by the host's closing stays whole on disk.
        if (writer_ != nullptr) pushAllOwed();
        writer_.reset();
    }
    // Signal, wake and wait: the thread runs no client any more.
    writerThread.signalThreadShouldExit();
    writerThread.notify();
    writerThread.waitForThreadToExit(-1);
}

void CaptureEngine::arm(const juce::File& folder) {
    if (state.load() != Idle) return;
    folder.createDirectory();
    const auto target = folder.getChildFile("capture_" + juce::String(takeStamp()) + ".wav");
    target.deleteFile();

    auto stream = std::make_unique<juce::FileOutputStream>(target, kFileBufferBytes);
    if (stream->failedToOpen()) return;
    const double rate = sampleRate.load();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> wavWriter(
        wav.createWriterFor(stream.get(), rate, juce::AudioChannelSet::mono(), 32, {}, 0));
    if (wavWriter == nullptr) {
        stream.reset();
        target.deleteFile();
        return;
    }
    stream.release();  // the WAV writer owns it now

    writer_.reset();
    writer_ = std::make_unique<ThreadedWriter>(wavWriter.release(), writerThread, fifoSamples_);
    writer_->setFlushInterval(std::max(1, static_cast<int>(rate * kFlushSeconds)));

    file_ = target;
    takeRate_ = rate;
    owed_ = 0;
    capturedLength.store(0);
    startSample.store(-1);
    stopRequested.store(false);
    // The writer is visible before the state says Armed.
    activeWriter_.store(writer_.get(), std::memory_order_release);
    state.store(Armed, std::memory_order_release);
}

void CaptureEngine::disarm() {
    // The audio thread starts a take with the same exchange; whoever moves
    // the state away from Armed first wins and the other does nothing.
    int expected = Armed;
    if (!state.compare_exchange_strong(expected, Idle, std::memory_order_acq_rel)) return;
    activeWriter_.store(nullptr);
    writer_.reset();
    file_.deleteFile();
}

void CaptureEngine::requestStop() {
    if (state.load() == Recording) stopRequested.store(true);
}

void CaptureEngine::prepare(double hostSampleRate, int samplesPerBlock) {
    sampleRate.store(hostSampleRate);
    const int size = std::max(samplesPerBlock, kLeastScratch);
    if (scratch_.getNumChannels() != 1 || scratch_.getNumSamples() != size) {
        scratch_.setSize(1, size);
        zeros_.setSize(1, size);
        zeros_.clear();
    }
    // An armed take waits in a file at the new rate; a recording keeps its own.
    if (state.load() == Armed && std::abs(hostSampleRate - takeRate_) > kRateTolerance) {
        const auto folder = file_.getParentDirectory();
        disarm();
        arm(folder);
    }
}

// Audio thread.
void CaptureEngine::captureBlock(const juce::AudioBuffer<float>& block, juce::int64 position,
                                 bool playing) noexcept {
    const int current = state.load(std::memory_order_acquire);
    if (current == Armed) {
        if (!playing || position < 0) return;
        int expected = Armed;
        if (!state.compare_exchange_strong(expected, Recording, std::memory_order_acq_rel)) return;
        startSample.store(position);
        expectedNext_ = position;
    } else if (current != Recording) {
        return;
    }

    // A stop, a missing position or a jump ends the take; this block is not part of it.
    if (!playing || position < 0 || stopRequested.load() || position != expectedNext_) {
        state.store(Finishing, std::memory_order_release);
        return;
    }

    const int frames = block.getNumSamples();
    const int piece = scratch_.getNumSamples();
    if (frames <= 0 || piece <= 0) return;

    ThreadedWriter& into = *activeWriter_.load(std::memory_order_acquire);
    pushOwed(into);
    // The mono mix is the mean of the channels; a block longer than the
    // scratch buffer goes in pieces. Once the FIFO refuses a piece, the rest
    // is owed as silence too, so that nothing lands out of place.
    const int channels = block.getNumChannels();
    const float share = 1.0f / static_cast<float>(std::max(1, channels));
    float* const mix = scratch_.getWritePointer(0);
    for (int done = 0; done < frames; done += piece) {
        const int count = std::min(piece, frames - done);
        if (owed_ > 0) {
            owed_ += count;
            continue;
        }
        juce::FloatVectorOperations::clear(mix, count);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::addWithMultiply(mix, block.getReadPointer(c, done), share, count);
        const float* const pieceData = mix;
        if (!into.write(&pieceData, count)) owed_ += count;
    }
    capturedLength.fetch_add(frames);
    expectedNext_ = position + frames;
}

// Audio thread while recording, message thread once the take is finishing.
void CaptureEngine::pushOwed(ThreadedWriter& into) noexcept {
    const float* const silence = zeros_.getReadPointer(0);
    while (owed_ > 0) {
        const int count = static_cast<int>(std::min<juce::int64>(owed_, zeros_.getNumSamples()));
        if (!into.write(&silence, count)) return;
        owed_ -= count;
    }
}

void CaptureEngine::pushAllOwed() {
    while (owed_ > 0) {
        pushOwed(*writer_);
        if (owed_ > 0) juce::Thread::sleep(1);
    }
}

std::optional<CaptureEngine::Take> CaptureEngine::finishTake() {
    if (state.load(std::memory_order_acquire) != Finishing) return std::nullopt;
    activeWriter_.store(nullptr);
    pushAllOwed();
    writer_.reset();  // writes out the FIFO, completes the header, closes the file

    const Take take{file_, startSample.load(), capturedLength.load(), takeRate_};
    stopRequested.store(false);
    state.store(Idle);
    if (take.length < 1 || take.start < 0) {
        take.file.deleteFile();
        return std::nullopt;
    }
    return take;
}

}  // namespace talmera
