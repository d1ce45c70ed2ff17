#pragma once
// The plug-in's view of the user's application-support folder: the same
// folder the conversion core keeps its model cache in, as a juce::File.

#include <juce_core/juce_core.h>

namespace talmera::paths {

// Child `name` of the user's application-support folder ("QUENDA" for the
// plug-in's own, "Talmera" for the older one). Nothing is created on disk;
// without a home folder the result is an empty juce::File.
juce::File userAppSupport(const char* name);

}  // namespace talmera::paths
