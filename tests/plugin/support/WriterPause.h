#pragma once
// Holds up a capture writer thread: while the object lives (until `release`),
// the thread runs none of its clients, so the writer's FIFO only fills.

#include <juce_core/juce_core.h>

namespace talmera::test {

class WriterPause : private juce::TimeSliceClient {
public:
    explicit WriterPause(juce::TimeSliceThread& thread) : thread_(thread) {
        thread_.addTimeSliceClient(this);
        holding_.wait();
    }
    ~WriterPause() override {
        release();
        thread_.removeTimeSliceClient(this);
    }
    WriterPause(const WriterPause&) = delete;
    WriterPause& operator=(const WriterPause&) = delete;

    void release() { go_.signal(); }

private:
    int useTimeSlice() override {
        holding_.signal();
        go_.wait();
        return -1;  // done: the thread drops this client
    }

    juce::TimeSliceThread& thread_;
    juce::WaitableEvent holding_;
    juce::WaitableEvent go_;
};

}  // namespace talmera::test
