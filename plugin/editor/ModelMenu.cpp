/*
 * Lists the voice models and builds the model menu from that list. modelMenuFiles filters the
 * folder's files, sorts them, and appends the current model when it lies elsewhere. modelMenu
 * numbers items from 1 in the same order, so the caller maps result n back to files[n-1].
 */
#include "editor/ModelMenu.h"

#include "conversion/ModelManager.h"

#include <algorithm>

namespace talmera::ui {

namespace {

bool isVoiceModel(const juce::File& file) {
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension != ".onnx" && extension != ".pth") return false;
    const auto name = file.getFileName().toLowerCase();
    // Prefix match on the lower-cased name: "HuBERT_base.pth" is skipped, while "my_hubert.pth" is
    // kept.
    for (const char* auxiliary : {"contentvec", "content_vec", "vec-", "hubert", "rmvpe"})
        if (name.startsWith(auxiliary)) return false;
    return true;
}

}  // namespace

std::vector<juce::File> modelMenuFiles(const juce::File& folder, const juce::File& current) {
    std::vector<juce::File> files;
    // Not recursive: files in subfolders are not listed.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        if (isVoiceModel(entry.getFile())) files.push_back(entry.getFile());
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase(b.getFullPathName()) < 0;
    });
    if (current.getFullPathName().isNotEmpty() && current.existsAsFile() &&
        std::find(files.begin(), files.end(), current) == files.end())
        files.push_back(current);
    return files;
}

juce::PopupMenu modelMenu(const std::vector<juce::File>& files, const juce::File& current) {
    juce::PopupMenu menu;
    for (size_t j = 0; j < files.size(); ++j) {
        auto text = files[j].getFileName();
        const auto badge = ModelManager::badge(files[j]);
        if (badge.isNotEmpty()) text << "   [" << badge << "]";
        // Ids start at 1 because 0 means the menu was dismissed.
        menu.addItem(static_cast<int>(j) + 1, text, true, files[j] == current);
    }
    if (!files.empty()) menu.addSeparator();
    menu.addItem(kLoadFromDiskItem, "Load model from disk...");
    return menu;
}

}  // namespace talmera::ui
