// Arbitrary bytes as a stored zip archive: every entry listed, read whole and
// read in parts must stay inside the archive; the archive opened range by
// range from a file sees the same entries and bytes, or the same fault.
#include "FuzzFiles.h"
#include "pth/ZipFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using talmera::fuzz::check;
using talmera::pth::ZipFile;

// What the archive's reader gives: every entry and its bytes, or the fault.
struct Outcome {
    std::string fault;
    std::vector<std::string> names;
    std::vector<std::vector<std::uint8_t>> contents;
};

Outcome readAll(const std::function<ZipFile()>& open) {
    Outcome outcome;
    try {
        const ZipFile zip = open();
        std::vector<std::uint8_t> part(16);
        outcome.names = zip.names();
        for (const auto& name : outcome.names) {
            outcome.contents.push_back(zip.read(name));
            const auto& whole = outcome.contents.back();
            check(whole.size() == zip.entrySize(name));
            try {
                zip.readInto(name, whole.size() / 2, part.data(), std::min<std::uint64_t>(part.size(), whole.size() / 2));
                zip.readInto(name, whole.size(), part.data(), 1);
            } catch (const std::runtime_error&) {
            }
        }
        zip.findBySuffix("/data.pkl");
    } catch (const std::runtime_error& e) {
        outcome.fault = e.what();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static talmera::fuzz::MemoryFile file;
    const Outcome inMemory = readAll([&] { return ZipFile(std::vector<std::uint8_t>(data, data + size)); });
    const std::string path = file.hold(data, size);
    const Outcome byRanges = readAll([&] { return ZipFile::byRanges(path); });
    // A file too short for an end record is refused as a file before parsing.
    if (size < 22) check(byRanges.fault == "cannot read: " + path);
    else check(byRanges.fault == inMemory.fault && byRanges.names == inMemory.names && byRanges.contents == inMemory.contents);
    return 0;
}
