// Feeds arbitrary bytes to the index-bank reader as the contents of a file.

#include "pth/IndexBankFile.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// One private file per fuzzing process, rewritten for every input.
const std::string& scratchFile() {
    static const std::string path = [] {
        std::string name = "/tmp/quenda-fuzz-bank-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) std::abort();
        ::close(fd);
        return name;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratchFile();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    try {
        const talmera::pth::IndexBank bank = talmera::pth::readBank(path);
        if (bank.data.size() != static_cast<std::size_t>(bank.count) * static_cast<std::size_t>(bank.dim)) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
