/*
 * Turns the path from appSupportDir into a juce::File, or an empty File when that path is empty.
 */
#include "conversion/AppSupportFolder.h"

#include "AppSupport.h"

namespace talmera::paths {

juce::File userAppSupport(const char* name) {
    const auto folder = appSupportDir(name);
    if (folder.empty()) return {};
    return juce::File(juce::String::fromUTF8(folder.c_str()));
}

}  // namespace talmera::paths
