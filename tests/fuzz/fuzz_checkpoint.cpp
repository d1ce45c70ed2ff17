// Arbitrary bytes as a checkpoint file: inspection never throws and, though
// it reads only ranges of the file, says exactly what a metadata read of the
// whole file says; a full read either refuses or returns tensors whose data
// matches their shapes.
#include "pth/Checkpoint.h"
#include "pth/PthInfo.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

// One in-memory file per process, rewritten for every input.
const std::string& inputPath() {
    static const std::string path = [] {
        const int fd = memfd_create("checkpoint", 0);
        if (fd < 0) __builtin_trap();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void writeInput(const std::uint8_t* data, std::size_t size) {
    const int fd = std::stoi(inputPath().substr(inputPath().rfind('/') + 1));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeInput(data, size);
    const talmera::pth::PthInfo info = talmera::pth::inspectPth(inputPath());
    if (info.ok != info.error.empty()) __builtin_trap();
    try {
        const talmera::pth::Checkpoint whole(inputPath(), true);
        if (!info.ok || info.version != whole.version || info.sr != whole.sr ||
            info.sampleRate != whole.sampleRate || info.f0 != whole.f0 ||
            info.embeddingDim != whole.embeddingDim() ||
            info.tensorCount != static_cast<std::int64_t>(whole.tensors.size()))
            __builtin_trap();
    } catch (const std::exception& e) {
        if (info.ok || info.error != e.what()) __builtin_trap();
    }
    if (!info.ok) return 0;
    try {
        const talmera::pth::Checkpoint checkpoint(inputPath(), false);
        for (const auto& tensor : checkpoint.tensors) {
            std::uint64_t count = 1;
            for (const auto d : tensor.shape) count *= static_cast<std::uint64_t>(d);
            if (tensor.data.size() != count) __builtin_trap();
        }
        checkpoint.configString();
        checkpoint.totalParams();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
