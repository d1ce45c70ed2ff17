#pragma once
// Test-time fixtures: files made by the scripts in tests/fixtures with Debian's
// Python (numpy, torch, onnx, faiss), paths of the build, scratch folders.

#include <filesystem>
#include <string>
#include <vector>

namespace talmera::test {

// Runs tests/fixtures/<script> once per build into its own folder and returns
// that folder. Parallel test processes share one run through a file lock; a
// failed run fails the calling test with the script's output.
std::filesystem::path fixtureDir(const std::string& script);

// A file made by a fixture script; fails the test when the script did not make it.
std::filesystem::path fixtureFile(const std::string& script, const std::string& name);

std::filesystem::path sourceDir();
std::filesystem::path convdPath();
std::string python3();

// A fresh, empty folder for the running test, removed when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int status = -1;     // exit status, or -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs a program with an argument list (no shell) and waits for it.
CommandResult runCommand(const std::vector<std::string>& argv);

std::vector<unsigned char> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

}  // namespace talmera::test
