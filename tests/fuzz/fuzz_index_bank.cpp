// Arbitrary bytes as an index-bank file. A bank the reader accepts is
// consistent, and the writer writes it back as the same leading bytes.

#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzFiles.h"
#include "pth/IndexBankFile.h"
#include "pth/IndexBankWriter.h"

using talmera::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static talmera::fuzz::MemoryFile input;
    talmera::pth::IndexBank bank;
    try {
        bank = talmera::pth::readBank(input.hold(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    check(bank.dim >= 1 && bank.dim <= talmera::pth::kMaxBankDim && bank.count >= 1);
    const std::size_t values = static_cast<std::size_t>(bank.count) * static_cast<std::size_t>(bank.dim);
    check(bank.data.size() == values && size >= 20 + values * sizeof(float));

    const std::string out = (talmera::fuzz::outputFolder() / "bank.tlib").string();
    talmera::pth::writeBank(out, bank, talmera::pth::kMaxBankFileVectors);
    std::ifstream written(out, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    check(bytes.size() == 20 + values * sizeof(float) && std::memcmp(bytes.data(), data, bytes.size()) == 0);
    return 0;
}
