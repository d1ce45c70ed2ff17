#pragma once
// A home folder of the test's own: HOME and TMPDIR point into a fresh scratch
// folder and the XDG variables are unset, so the plug-in's documents,
// application-support and system folders are all inside it. Restored after.

#include "Fixtures.h"
#include "ScopedEnv.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace talmera::test {

class ScratchHome {
public:
    ScratchHome() {
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::create_directories(dir_ / "tmp");
        env_.push_back(std::make_unique<ScopedEnv>("HOME", (dir_ / "home").string()));
        env_.push_back(std::make_unique<ScopedEnv>("TMPDIR", (dir_ / "tmp").string()));
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_CACHE_HOME"})
            env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }

    juce::File home() const { return file(dir_ / "home"); }
    juce::File documents() const { return home().getChildFile("Documents"); }
    juce::File root() const { return documents().getChildFile("QUENDA"); }
    juce::File models() const { return root().getChildFile("Models"); }
    juce::File appSupport(const char* name = "QUENDA") const {
        return home().getChildFile(".local/share").getChildFile(name);
    }
    // A folder inside the scratch area, created.
    juce::File folder(const std::string& name) const {
        std::filesystem::create_directories(dir_ / name);
        return file(dir_ / name);
    }

    static juce::File file(const std::filesystem::path& path) { return juce::File(juce::String(path.string())); }

private:
    ScratchDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace talmera::test
