#pragma once
// The model menu's voices: the models folder's ".onnx" and ".pth" files
// (names matched ignoring case) without the auxiliary models that share the
// folder, sorted by path ignoring case, then the selected model when it lives
// elsewhere. Files compare as model selection compares them (juce::File ==).
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace talmera::ui {

constexpr int kLoadFromDiskItem = 9999;

std::vector<juce::File> modelMenuFiles(const juce::File& folder, const juce::File& current);

// Items 1..n for the files (ticked where equal to current, badge appended),
// a separator when there are any, then "Load model from disk...".
juce::PopupMenu modelMenu(const std::vector<juce::File>& files, const juce::File& current);

}  // namespace talmera::ui
