#pragma once
// Writes a file that readers take as a whole (baked models, index banks):
// the bytes go to a temporary file of this writer's own, created exclusively
// under the final name plus ".tmp" and a unique suffix, and the file is
// renamed over the final name only when every write and the close succeeded.
// Several writers of one final name, in one process or in several, never
// share a temporary file; the last to finish leaves its complete file.

#include <cstddef>
#include <string>

namespace talmera::pth {

class WholeFileWriter {
public:
    // Creates the temporary file; throws "cannot write: " + finalPath.
    explicit WholeFileWriter(std::string finalPath);
    // Removes the temporary file unless commit() succeeded.
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Any failure removes the temporary file and throws
    // "cannot write: " + finalPath; the writer is then finished.
    void write(const void* data, std::size_t size);
    void commit();

    const std::string& tempPath() const { return tempPath_; }

private:
    [[noreturn]] void fail();
    void discard();

    std::string finalPath_;
    std::string tempPath_;
    int fd_ = -1;
    bool finished_ = false;
};

}  // namespace talmera::pth
