/*
 * Runs on the reader thread. HELLO, overlong lines and unknown commands are answered directly,
 * jobs are queued and cancels go to the queue. Leaving the loop, by QUIT or end of input, ends the
 * queue's input and aborts the running conversion.
 */
#include "CommandReader.h"

#include "LineProtocol.h"

namespace talmera {

void readCommands(LineReader& input, JobQueue& queue, ActiveConversion& active, const Say& say) {
    while (auto line = input.next()) {
        if (line->tooLong) {
            say(commandTooLongReply(line->text));
            continue;
        }
        Command command = parseCommand(line->text);
        // QUIT leaves the loop before the switch; its case there only keeps the switch complete.
        if (command.kind == CommandKind::Quit) break;
        switch (command.kind) {
            case CommandKind::Empty:
            case CommandKind::Quit:
                break;
            case CommandKind::Hello:
                say(readyReply());
                break;
            case CommandKind::Cancel:
                // The running pipeline is aborted only when the queue's cancel returns true, and
                // then only if that job is the one running.
                if (queue.cancel(command.fields[1])) active.abortJob(command.fields[1]);
                break;
            case CommandKind::Job:
                queue.push(Job(std::move(command.fields)));
                break;
            case CommandKind::Unknown:
                say(unknownCommandReply(command.fields[0]));
                break;
        }
    }
    queue.endInput();
    active.abort();
}

}  // namespace talmera
