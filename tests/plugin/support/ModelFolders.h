#pragma once
// The plug-in's model folders laid out for one test in a home of its own:
// the skeleton fixtures in the bundle's skeletons folder (through the test
// seam), voice checkpoints and a faiss index copied into a voices folder, a
// converter script when wanted, and the plug-in's log read back line by line.

#include "Fixtures.h"
#include "ScopedEnv.h"
#include "ScratchHome.h"

#include "conversion/AppSupportFolder.h"
#include "conversion/ModelManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace talmera::test {

class ModelFolders {
public:
    ModelFolders() {
        ModelManager::setBundleResourcesForTesting(bundle_);
        ModelManager::setSystemSupportRootForTesting(home_.folder("system"));
        restoreSkeletons();
    }

    ~ModelFolders() {
        ModelManager::setBundleResourcesForTesting({});
        ModelManager::setSystemSupportRootForTesting({});
    }

    ModelFolders(const ModelFolders&) = delete;
    ModelFolders& operator=(const ModelFolders&) = delete;

    const ScratchHome& home() const { return home_; }

    // A copy of a checkpoint fixture in the voices folder.
    juce::File voice(const std::string& name) const {
        const juce::File copy = voices_.getChildFile(name);
        EXPECT_TRUE(ScratchHome::file(fixtureFile("make_checkpoints.py", name)).copyFileTo(copy));
        return copy;
    }

    // The content encoder fixture in the plug-in's models folder, where model
    // resolution finds it for any voice.
    void contentEncoderInModels() const {
        EXPECT_TRUE(home_.models().createDirectory());
        EXPECT_TRUE(ScratchHome::file(fixtureFile("make_models.py", "contentvec_768.onnx"))
                        .copyFileTo(home_.models().getChildFile("contentvec_768.onnx")));
    }

    // A faiss index (768 wide) beside the checkpoint, named after it.
    juce::File indexBeside(const juce::File& checkpoint) const {
        const juce::File index =
            checkpoint.getSiblingFile("added_IVF8_Flat_" + checkpoint.getFileNameWithoutExtension() + "_v2.index");
        EXPECT_TRUE(ScratchHome::file(fixtureFile("make_faiss.py", "rvc_l2.index")).copyFileTo(index));
        return index;
    }

    juce::File skeletons() const { return bundle_.getChildFile("skeletons"); }
    // The bundled skeleton for the voice: frames 0 is the dynamic one.
    juce::File skeleton(int frames) const {
        return skeletons().getChildFile(frames == 0 ? juce::String("rvc_v2_40k_dyn.tlsk")
                                                    : "rvc_v2_40k_b" + juce::String(frames) + ".tlsk");
    }
    void removeSkeletons() const { EXPECT_TRUE(skeletons().deleteRecursively()); }
    void restoreSkeletons() const {
        EXPECT_TRUE(skeletons().createDirectory());
        for (const int frames : {0, 300, 600, 1200})
            EXPECT_TRUE(ScratchHome::file(fixtureFile("make_skeletons.py", skeleton(frames).getFileName().toStdString()))
                            .copyFileTo(skeleton(frames)));
    }
    // A copy of a bundled fixed skeleton whose meta names another version.
    juce::File versionedSkeleton(const std::string& version, int frames) const {
        const juce::File source = skeleton(frames);
        return withMeta(source, [&](std::string meta) { return meta.replace(meta.find("\"v2\""), 4, "\"" + version + "\""); },
                        juce::String(version) + "_b" + juce::String(frames) + ".tlsk");
    }
    // A copy of a skeleton fixture with another meta block, in the bundle.
    juce::File skeletonWithMeta(const std::string& fixture, const std::string& meta, const juce::String& name) const {
        return withMeta(ScratchHome::file(fixtureFile("make_skeletons.py", fixture)),
                        [&](const std::string&) { return meta; }, name);
    }

    juce::File converted() const { return ModelManager::rootFolder().getChildFile("Converted"); }

    // The log's messages since the last call (time stamps cut off).
    std::vector<std::string> takeLog() const {
        const juce::File log = paths::userAppSupport("QUENDA").getChildFile("engine.log");
        std::vector<std::string> messages;
        juce::StringArray lines;
        lines.addLines(log.loadFileAsString());
        for (const auto& line : lines)
            if (line.isNotEmpty()) messages.push_back(line.fromFirstOccurrenceOf("  ", false, false).toStdString());
        log.deleteFile();
        return messages;
    }

    juce::File converterScript() const {
        return paths::userAppSupport("QUENDA").getChildFile("converter").getChildFile("export_rvc_onnx.py");
    }
    // A converter script: `body` runs with `sys` imported and `out` the output path.
    void installConverter(const std::string& body) const {
        writeScript("import sys\nout = sys.argv[2]\n" + body);
    }
    void installConverterFile(const std::filesystem::path& source) const {
        const auto bytes = readBytes(source);
        writeScript(std::string(bytes.begin(), bytes.end()));
    }

    // A path in the scratch area (nothing is created).
    juce::File scratch(const std::string& name) const { return home_.folder("scratch").getChildFile(name); }
    // The file's path as a Python string literal.
    static std::string quoted(const juce::File& file) { return "'" + file.getFullPathName().toStdString() + "'"; }

private:
    template <typename Rewrite>
    juce::File withMeta(const juce::File& source, Rewrite rewrite, const juce::String& name) const {
        juce::MemoryBlock bytes;
        EXPECT_TRUE(source.loadFileAsData(bytes));
        const auto* data = static_cast<const char*>(bytes.getData());
        const auto metaSize = static_cast<std::uint32_t>(juce::ByteOrder::littleEndianInt(data + 6));
        const std::string meta = rewrite(std::string(data + 10, metaSize));
        juce::MemoryOutputStream out;
        out.write(data, 6);
        out.writeInt(static_cast<int>(meta.size()));
        out.write(meta.data(), meta.size());
        out.write(data + 10 + metaSize, bytes.getSize() - 10 - metaSize);
        const juce::File file = skeletons().getChildFile(name);
        EXPECT_TRUE(skeletons().createDirectory());
        EXPECT_TRUE(file.replaceWithData(out.getData(), out.getDataSize()));
        return file;
    }

    void writeScript(const std::string& text) const {
        const juce::File script = converterScript();
        EXPECT_TRUE(script.getParentDirectory().createDirectory());
        EXPECT_TRUE(script.replaceWithText(text));
        EXPECT_EQ(::chmod(script.getFullPathName().toRawUTF8(), 0644), 0);
    }

    ScratchHome home_;
    ScopedEnv python_{"TALMERA_PYTHON", std::string("/usr/bin/python3")};
    juce::File bundle_ = home_.folder("bundle/Contents/Resources");
    juce::File voices_ = home_.folder("voices");
};

}  // namespace talmera::test
