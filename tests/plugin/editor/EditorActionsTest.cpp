// The editor's actions: click dispatch, the model and browse menus, the
// model chooser and the capture button, on a real processor.
#include "EditorFixture.h"
#include "conversion/ModelManager.h"
#include "editor/Skin.h"

namespace talmera::test {
namespace {

const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton(juce::ModifierKeys::rightButtonModifier);

class EditorActions : public EditorTest {
protected:
    // Writes a text file into the models folder, creating it first; its content is not a real
    // model.
    juce::File model(const juce::String& name) {
        const auto file = home.models().getChildFile(name);
        file.getParentDirectory().createDirectory();
        file.replaceWithText("model " + name);
        return file;
    }
    std::vector<MenuItemSeen> openModelMenu() {
        editor->showModelMenu();
        // Reads the items of the most recently captured menu, the one just shown.
        return itemsOf(menus.back().menu);
    }
    static std::vector<juce::String> texts(const std::vector<MenuItemSeen>& items) {
        std::vector<juce::String> out;
        // Separators come out as "---" so whole menus compare as one list of strings.
        for (const auto& item : items) out.push_back(item.separator ? juce::String("---") : item.text);
        return out;
    }
    // Each model hand-over bumps this generation, so the tests count hand-overs by it.
    int generation() const { return processor->engine.paramsGeneration.load(); }
};

TEST_F(EditorActions, ModelMenuListsTheVoicesOfTheModelsFolder) {
    const auto a = model("a.onnx");
    const auto b = model("B.pth");
    for (const char* other : {"contentvec_768l12.onnx", "rmvpe.onnx", "HuBERT_base.pth", "notes.txt", "c.ONNX"})
        model(other);
    home.models().getChildFile("folder.onnx").createDirectory();
    home.models().getChildFile("deeper").getChildFile("d.onnx").create();

    const auto badge = ModelManager::badge(b);
    ASSERT_TRUE(badge.isNotEmpty());
    // Only .onnx and .pth voices directly in the folder are listed, matched without regard to case
    // and ordered a, B, c; the contentvec, rmvpe and HuBERT files, folders, nested files and other
    // extensions are left out, and the .pth gets its badge.
    const std::vector<juce::String> expected{"a.onnx", "B.pth   [" + badge + "]", "c.ONNX", "---",
                                             "Load model from disk..."};
    const auto items = openModelMenu();
    EXPECT_EQ(texts(items), expected);
    // The chooser entry has the fixed id 9999, apart from the numbered voices.
    EXPECT_EQ(items.back().id, 9999);
    for (const auto& item : items) EXPECT_FALSE(item.ticked);
    EXPECT_EQ(menus.back().target, editor->localAreaToGlobal(skin::geo::lcd));
}

TEST_F(EditorActions, ModelMenuTicksTheSelectionAndAppendsOneFromElsewhere) {
    model("a.onnx");
    const auto elsewhere = home.folder("elsewhere").getChildFile("voice.onnx");
    elsewhere.replaceWithText("x");
    processor->engine.setModelFile(elsewhere);
    auto items = openModelMenu();
    // A selected model outside the folder is appended after the folder's voices and ticked.
    EXPECT_EQ(texts(items), (std::vector<juce::String>{"a.onnx", "voice.onnx", "---", "Load model from disk..."}));
    EXPECT_FALSE(items[0].ticked);
    EXPECT_TRUE(items[1].ticked);

    processor->engine.setModelFile(home.models().getChildFile("a.onnx"));
    items = openModelMenu();
    // Once the selection lies inside the folder it is ticked there and not added a second time.
    EXPECT_EQ(texts(items), (std::vector<juce::String>{"a.onnx", "---", "Load model from disk..."}));
    EXPECT_TRUE(items[0].ticked);

    elsewhere.deleteFile();
    home.models().getChildFile("a.onnx").deleteFile();
    processor->engine.setModelFile(elsewhere);
    items = openModelMenu();
    // With both files deleted the menu falls back to the chooser alone, even though the selection
    // still names the missing file.
    EXPECT_EQ(texts(items), (std::vector<juce::String>{"Load model from disk..."}));
    EXPECT_FALSE(items[0].ticked);
}

TEST_F(EditorActions, EmptyOrMissingModelsFolderOffersOnlyTheChooser) {
    ASSERT_FALSE(home.models().exists());
    EXPECT_EQ(texts(openModelMenu()), (std::vector<juce::String>{"Load model from disk..."}));
    // Opening the menu creates the missing folder.
    EXPECT_TRUE(home.models().isDirectory());  // made for the user to fill
    EXPECT_EQ(texts(openModelMenu()), (std::vector<juce::String>{"Load model from disk..."}));
}

TEST_F(EditorActions, ModelMenuResults) {
    const auto a = model("a.onnx");
    const auto b = model("b.onnx");
    editor->showModelMenu();
    const auto done = menus.back().done;
    const int start = generation();

    // Id 0 is a dismissed menu: the selection and the generation stay as they were.
    done(0);
    EXPECT_EQ(processor->engine.getModelFile(), juce::File());
    EXPECT_EQ(generation(), start);
    // Voice ids start at 1 in list order, so 2 is b.
    done(2);
    EXPECT_EQ(processor->engine.getModelFile(), b);
    EXPECT_EQ(generation(), start + 1);
    done(2);  // the selected one again is handed over again
    EXPECT_EQ(generation(), start + 2);
    b.deleteFile();
    // b was deleted but the menu built earlier still maps 1 to a.
    done(1);
    EXPECT_EQ(processor->engine.getModelFile(), a);
    // An id with no voice behind it changes nothing.
    done(3);
    EXPECT_EQ(processor->engine.getModelFile(), a);
    EXPECT_EQ(choosersLaunched, 0);
    done(9999);
    EXPECT_EQ(choosersLaunched, 1);
    // The chooser is opened to select a single existing file.
    EXPECT_EQ(chooserFlags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
}

TEST_F(EditorActions, ChooserCancelledOrAnswered) {
    const auto a = model("a.onnx");
    const auto chosen = home.folder("elsewhere").getChildFile("mine.pth");
    chosen.replaceWithText("x");
    processor->engine.setModelFile(a);

    editor->launchModelBrowser();
    // An empty result is a cancel and keeps the current model.
    chooserDone(juce::File());
    EXPECT_EQ(processor->engine.getModelFile(), a);
    chooserDone(home.folder("elsewhere"));  // a folder is not a model
    EXPECT_EQ(processor->engine.getModelFile(), a);
    chooserDone(chosen);
    EXPECT_EQ(processor->engine.getModelFile(), chosen);
    EXPECT_TRUE(chosen.existsAsFile());
    EXPECT_FALSE(home.models().getChildFile("mine.pth").exists());  // used where it is

    editor->launchModelBrowser();
    // The callback is copied before the editor is destroyed; calling it afterwards must leave the
    // model alone.
    const auto late = chooserDone;
    editor.reset();
    late(a);  // the editor is gone: ignored
    EXPECT_EQ(processor->engine.getModelFile(), chosen);
}

TEST_F(EditorActions, BrowseButtonOffersTheChooser) {
    EditorTestAccess::browse(*editor).onClick();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(texts(itemsOf(menus[0].menu)), (std::vector<juce::String>{"Load model from disk..."}));
    EXPECT_EQ(menus[0].target, editor->localAreaToGlobal(skin::geo::browse));
    // Dismissing the browse menu launches nothing; its only item, id 1, opens the chooser.
    menus[0].done(0);
    EXPECT_EQ(choosersLaunched, 0);
    menus[0].done(1);
    EXPECT_EQ(choosersLaunched, 1);
}

TEST_F(EditorActions, ClicksOnTheEditorDispatch) {
    editor->setScale(2);
    const auto lcdCentre = (skin::geo::lcd * 2).getCentre();
    struct Case {
        juce::Point<int> at;
        juce::ModifierKeys mods;
        const char* opens;  // "size", "model" or ""
    };
    const Case cases[] = {
        {lcdCentre, rightButton, "size"},
        {{5, 5}, rightButton, "size"},
        {lcdCentre, leftButton, "model"},
        {{390, 30}, leftButton, "model"},    // the display's top-left pixel at 2x
        {{389, 30}, leftButton, ""},
        {{941, 77}, leftButton, "model"},    // its bottom-right pixel
        {{942, 77}, leftButton, ""},
        {{5, 5}, leftButton, ""},
    };
    for (const auto& c : cases) {
        menus.clear();
        editor->mouseUp(mouseAt(*editor, c.at, c.mods));
        // The two menus are told apart by their first item: the size menu begins with "1x size".
        const juce::String opened = menus.empty() ? ""
                                    : itemsOf(menus[0].menu).front().text == "1x size" ? "size"
                                                                                        : "model";
        EXPECT_EQ(opened, c.opens) << c.at.toString();
    }
}

TEST_F(EditorActions, CaptureButtonArmsDisarmsAndStops) {
    auto& capture = processor->capture;
    const auto click = [&] { EditorTestAccess::capture(*editor).onClick(); };

    click();
    // Arming from Idle also creates the session folder, named "sess_" plus a millisecond time.
    EXPECT_EQ(capture.state.load(), CaptureEngine::Armed);
    const auto session = processor->getSessionDir();
    EXPECT_TRUE(session.isDirectory());
    EXPECT_EQ(session.getParentDirectory(), home.root().getChildFile("Sessions"));
    EXPECT_TRUE(session.getFileName().startsWith("sess_"));
    const auto ms = session.getFileName().fromFirstOccurrenceOf("sess_", false, false).getLargeIntValue();
    // The session time must lie within 60 s of now.
    EXPECT_LE(std::abs(ms - juce::Time::currentTimeMillis()), 60000);

    click();  // armed: disarms, makes nothing
    EXPECT_EQ(capture.state.load(), CaptureEngine::Idle);
    // Disarming adds nothing: the Sessions folder still holds just the one session.
    EXPECT_EQ(home.root().getChildFile("Sessions").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    click();  // idle again: the same session folder
    EXPECT_EQ(capture.state.load(), CaptureEngine::Armed);
    // Arming again reuses the same session folder.
    EXPECT_EQ(processor->getSessionDir(), session);
    // Disarms again so the later states can be set by hand.
    click();

    capture.state = CaptureEngine::Recording;
    click();
    // While recording, a click only requests a stop.
    EXPECT_TRUE(capture.stopRequested.load());
    capture.stopRequested = false;
    capture.state = CaptureEngine::Finishing;
    click();
    EXPECT_FALSE(capture.stopRequested.load());
    // While finishing, a click neither requests a stop nor changes the state.
    EXPECT_EQ(capture.state.load(), CaptureEngine::Finishing);
}

}  // namespace
}  // namespace talmera::test
