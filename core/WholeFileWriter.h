#pragma once
// Writes a file that readers take as a whole (converted takes, baked models,
// index banks): the bytes go to a temporary file of this writer's own,
// created exclusively beside the final file, and the temporary is renamed
// over the final name only when every write and the close succeeded. A
// failure, or a process that dies while writing, leaves whatever was at the
// final name before. Several writers of one final name, in one process or in
// several, never share a temporary file; the last to finish leaves its
// complete file.

#include <cstddef>
#include <string>

namespace talmera {

class WholeFileWriter {
public:
    // Creates the temporary file; throws "cannot write: " + finalPath, also
    // when something other than a regular file (a folder, a FIFO, a device)
    // holds the final name.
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

    // The temporary's path for a final path and a unique suffix: the final
    // file name, cut short where needed (never inside a UTF-8 character) so
    // that the name with ".tmp" and the suffix fits the file system's
    // 255-byte limit, in the final file's folder.
    static std::string temporaryPath(const std::string& finalPath, const std::string& suffix);

    // The temporary this writer starts from, for writers that fill it their
    // own way and rename it themselves: created exclusively and open for
    // writing; fd -1 when it cannot be, or when something other than a
    // regular file holds the final name.
    struct Temporary {
        std::string path;
        int fd = -1;
    };
    static Temporary createTemporary(const std::string& finalPath);

private:
    [[noreturn]] void fail();
    void discard();

    std::string finalPath_;
    std::string tempPath_;
    int fd_ = -1;
    bool finished_ = false;
};

}  // namespace talmera
