#pragma once
// The engine's input reader: turns command lines into queued jobs and answers
// what needs no job (HELLO, lines that are not commands) at once.

#include "ActiveConversion.h"
#include "JobQueue.h"
#include "LineReader.h"
#include "ReplyOutput.h"

namespace talmera {

// Reads until QUIT or the end of input, then ends the queue's input. A CANCEL
// of the running job and the end of input also abort the running conversion,
// which stops its model runs at once. Runs on the reader thread.
void readCommands(LineReader& input, JobQueue& queue, ActiveConversion& active, const Say& say);

}  // namespace talmera
