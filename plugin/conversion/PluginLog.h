#pragma once
// The plug-in's diagnostic log, "engine.log" in its application-support
// folder: one time-stamped line per call, CR LF endings.

#include <juce_core/juce_core.h>

namespace talmera {

// Appends "<local time, ISO 8601 with milliseconds>  <message>" and CR LF;
// every line feed inside the message becomes CR LF too. A log grown past
// 512 KiB restarts with this line. Any thread; calls of all plug-in instances
// in the process are serialised, and appends from other processes never
// overwrite a line. A failure only loses the line.
void quendaLog(const juce::String& message);

}  // namespace talmera
