// talmera-convd: the conversion engine program. It greets, reads commands from
// standard input on a reader thread, runs the queued jobs one at a time on the
// main thread and answers on standard output; standard error carries free
// diagnostics only. Command-line arguments are ignored.

#include "CommandReader.h"
#include "ConvertJob.h"
#include "FreedHeap.h"
#include "HugePages.h"
#include "JobQueue.h"
#include "LineProtocol.h"
#include "LineReader.h"
#include "ModelJobs.h"
#include "ReplyOutput.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <thread>

namespace {

talmera::ReplyOutput out(STDOUT_FILENO);
talmera::JobQueue queue;
talmera::ActiveConversion active;

void say(const std::string& line) { out.say(line); }

void runJob(talmera::EngineState& state, talmera::Job& job) {
    const std::string& command = job.fields[0];
    try {
        if (command == "CONVERT")
            talmera::runConvert(state, job.fields,
                                {say, [](const std::string& id) { return queue.cancelRequested(id); }, active});
        else if (command == "BAKE") talmera::runBake(job.fields, say);
        else talmera::runBank(job.fields, say);
    } catch (const std::bad_alloc&) {
        say(talmera::errorReply(job.fields[1], talmera::kOutOfMemoryMessage));
    } catch (const std::exception& e) {
        say(talmera::errorReply(job.fields[1], e.what()));
    }
}

}  // namespace

int main(int, char** argv) {
    talmera::restartWithHugePages(argv);
    // A client that closed our output must not end us before the queue is done:
    // writes then fail and their lines are lost.
    std::signal(SIGPIPE, SIG_IGN);
    // Trimming the heaps takes the C library's locks: done here, never inside a host.
    talmera::enableFreedHeapRelease();

    std::thread reader;
    try {
        reader = std::thread([] {
            talmera::LineReader input(talmera::LineReader::fromDescriptor(STDIN_FILENO));
            talmera::readCommands(input, queue, active, say);
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talmera-convd: cannot start the input reader: %s\n", e.what());
        return EXIT_FAILURE;
    }

    say(talmera::readyReply());

    std::unique_ptr<talmera::EngineState> state;
    try {
        state = std::make_unique<talmera::EngineState>();
    } catch (const std::exception& e) {
        // The reader may be blocked in a read that nothing can interrupt.
        std::fprintf(stderr, "talmera-convd: cannot set up onnx runtime: %s\n", e.what());
        std::_Exit(EXIT_FAILURE);
    }

    queue.runWorker([&](talmera::Job& job) { runJob(*state, job); },
                    [&] { talmera::trimIdlePipelines(*state); });
    reader.join();
    state.reset();
    return 0;
}
