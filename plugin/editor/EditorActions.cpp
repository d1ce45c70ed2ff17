// The editor's actions: its own clicks, the model and browse menus, the model
// chooser and the capture button. Results go to the processor.
#include "conversion/ModelManager.h"
#include "conversion/PluginLog.h"
#include "editor/ModelMenu.h"
#include "editor/PluginEditor.h"
#include "editor/Skin.h"
#include "processor/PluginProcessor.h"

namespace geo = talmera::skin::geo;
using talmera::ModelManager;

namespace {

// Both the model menu and the file chooser start in this folder under ModelManager's root.
juce::File modelsFolder() { return ModelManager::rootFolder().getChildFile("Models"); }

}  // namespace

// A popup-menu click anywhere opens the size menu. A plain click opens the model menu only when it
// lands inside the LCD well.
void TalmeraAudioProcessorEditor::mouseUp(const juce::MouseEvent& e) {
    if (e.mods.isPopupMenu()) {
        showSizeMenu(e.getScreenPosition());
        return;
    }
    if (scaled(geo::lcd).contains(e.getPosition())) showModelMenu();
}

void TalmeraAudioProcessorEditor::showModelMenu() {
    const auto folder = modelsFolder();
    folder.createDirectory();  // a failure leaves the list empty
    const auto current = processorRef.engine.getModelFile();
    auto files = talmera::ui::modelMenuFiles(folder, current);
    auto menu = talmera::ui::modelMenu(files, current);
    // The menu answers asynchronously and the editor may close first, so the callback holds a
    // SafePointer and checks it before use.
    const juce::Component::SafePointer<TalmeraAudioProcessorEditor> editor(this);
    // files moves into the callback so ids map back to the same list: item n selects files[n-1],
    // kLoadFromDiskItem opens the chooser, and 0 (dismissed) does nothing.
    popUp(std::move(menu), localAreaToGlobal(scaled(geo::lcd)), [editor, files = std::move(files)](int result) {
        auto* self = editor.getComponent();
        if (self == nullptr) return;
        if (result == talmera::ui::kLoadFromDiskItem)
            self->launchModelBrowser();
        else if (result >= 1 && result <= static_cast<int>(files.size()))
            self->processorRef.setModelFile(files[static_cast<size_t>(result - 1)]);
    });
}

void TalmeraAudioProcessorEditor::showBrowseMenu() {
    juce::PopupMenu menu;
    menu.addItem(1, "Load model from disk...");
    const juce::Component::SafePointer<TalmeraAudioProcessorEditor> editor(this);
    popUp(std::move(menu), localAreaToGlobal(scaled(geo::browse)), [editor](int result) {
        if (editor != nullptr && result == 1) editor->launchModelBrowser();
    });
}

void TalmeraAudioProcessorEditor::launchModelBrowser() {
    // Replacing an open chooser destroys it, and a destroyed chooser no longer calls back.
    chooser = std::make_unique<juce::FileChooser>("Select an RVC voice model", modelsFolder(), "*.onnx;*.pth", true);
    const juce::Component::SafePointer<TalmeraAudioProcessorEditor> editor(this);
    launchChooser(*chooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                  [editor](const juce::File& result) {
                      auto* self = editor.getComponent();
                      // An empty result means the chooser was cancelled. The existsAsFile check
                      // also skips a path that vanished before the answer arrived.
                      if (self != nullptr && result.getFullPathName().isNotEmpty() && result.existsAsFile())
                          self->processorRef.setModelFile(result);
                  });
}

// Acts by the engine's current state: Recording is asked to stop, Armed disarms, and Idle arms in
// a session folder. Any other state is ignored.
void TalmeraAudioProcessorEditor::captureClicked() {
    auto& capture = processorRef.capture;
    switch (capture.state.load()) {
        case talmera::CaptureEngine::Recording: capture.requestStop(); break;
        case talmera::CaptureEngine::Armed: capture.disarm(); break;
        case talmera::CaptureEngine::Idle: {
            auto session = processorRef.getSessionDir();
            // A missing or vanished session folder is replaced by one named after the current time
            // in milliseconds. It is stored on the processor before it is created.
            if (session.getFullPathName().isEmpty() || !session.isDirectory()) {
                session = ModelManager::rootFolder().getChildFile("Sessions").getChildFile(
                    "sess_" + juce::String(juce::Time::currentTimeMillis()));
                processorRef.setSessionDir(session);
                const auto made = session.createDirectory();
                // A creation failure is only logged. arm() still runs, and the state check below
                // reports if it stayed Idle.
                if (made.failed())
                    talmera::quendaLog("Cannot create the session folder " + session.getFullPathName() + ": " +
                                       made.getErrorMessage());
            }
            capture.arm(session);
            // arm() returns nothing, so reading the state back is the only sign of whether arming
            // took.
            if (capture.state.load() == talmera::CaptureEngine::Idle)
                talmera::quendaLog("Capture could not be armed in " + session.getFullPathName());
            break;
        }
        default: break;
    }
}
