#pragma once
// The engine's input reader: turns command lines into queued jobs and answers
// what needs no job (HELLO, lines that are not commands) at once.

#include "JobQueue.h"
#include "LineReader.h"
#include "ReplyOutput.h"

namespace talmera {

// Reads until QUIT or the end of input, then ends the queue's input. Runs on
// the reader thread.
void readCommands(LineReader& input, JobQueue& queue, const Say& say);

}  // namespace talmera
