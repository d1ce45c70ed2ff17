#pragma once
// Records what the host plays into the plug-in, mixed to mono, into one WAV
// file per take ("capture_<ms since 1970>.wav" in the folder given to `arm`),
// and hands each finished take over as a span of the host's timeline.
//
// Threads:
// - message thread: arm, disarm, requestStop, prepare, finishTake, destructor
//   (the host never runs `prepare` while `captureBlock` runs);
// - audio thread: captureBlock, which takes no lock and allocates nothing; its
//   one wait is the framework's wake-up of the writer thread after a push;
// - the writer thread drains the FIFO into the file.
// Shared: `state`, `stopRequested`, `startSample`, `capturedLength`,
// `sampleRate` and the writer the audio thread pushes into are atomics; the
// rest belongs to one thread, or is handed over through `state`.

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <optional>

namespace talmera {

class CaptureEngine {
public:
    enum State : int { Idle = 0, Armed = 1, Recording = 2, Finishing = 3 };

    // A closed take with at least one sample, ready to become a region.
    struct Take {
        juce::File file;
        juce::int64 start = 0;   // host timeline sample of its first sample
        juce::int64 length = 0;  // timeline samples it spans; the file holds as many frames
        double sampleRate = 0;   // the rate the file was written at
    };

    // The writer thread may fall this many samples behind before blocks wait
    // as silence owed to the file.
    static constexpr int kFifoSamples = 131072;

    explicit CaptureEngine(int fifoSamples = kFifoSamples);
    // Closes a take still open as a complete file (it becomes no region),
    // drops an armed one, and stops the writer thread.
    ~CaptureEngine();
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // Idle only: opens a new take file in `folder` (created if missing) at
    // the current `sampleRate` and waits for the transport. A file or writer
    // that cannot be made leaves the engine idle.
    void arm(const juce::File& folder);
    // Armed only: drops the take and deletes its file. Loses cleanly against
    // an audio thread that has just started recording the take.
    void disarm();
    // Recording only: the next block ends the take.
    void requestStop();
    // The host's rate and block size: sizes the mixing buffers and, when an
    // armed take was opened at a rate more than 0.5 Hz away, opens it anew.
    void prepare(double hostSampleRate, int samplesPerBlock);

    // Audio thread, once per block, before the block's output is touched.
    void captureBlock(const juce::AudioBuffer<float>& block, juce::int64 position, bool playing) noexcept;

    // Processor timer: closes a take the audio thread has ended. A take
    // without samples is deleted and gives nothing.
    std::optional<Take> finishTake();

    // Message thread: the open take's file; empty before the first arm.
    const juce::File& takeFile() const { return file_; }

    // Read by the editor and the processor; written only by this class.
    std::atomic<double> sampleRate{48000.0};  // rate of the next take
    std::atomic<int> state{Idle};
    std::atomic<bool> stopRequested{false};
    std::atomic<juce::int64> startSample{-1};
    std::atomic<juce::int64> capturedLength{0};

    // Runs only the take's writer; tests may add a client of their own to
    // hold it up.
    juce::TimeSliceThread writerThread{"Talmera Capture Writer"};

private:
    using ThreadedWriter = juce::AudioFormatWriter::ThreadedWriter;

    // Pushes the silence owed for blocks the full FIFO refused, as far as
    // there is room (audio thread) or until all is in (message thread).
    void pushOwed(ThreadedWriter& into) noexcept;
    void pushAllOwed();

    const int fifoSamples_;
    juce::AudioBuffer<float> scratch_;  // one block's mono mix
    juce::AudioBuffer<float> zeros_;    // silence pushed for refused blocks
    std::unique_ptr<ThreadedWriter> writer_;
    std::atomic<ThreadedWriter*> activeWriter_{nullptr};
    juce::File file_;
    double takeRate_ = 0;          // the rate the open take's file is written at
    juce::int64 expectedNext_ = 0;  // audio thread
    juce::int64 owed_ = 0;          // audio thread while recording; message thread once finishing
};

}  // namespace talmera
