/*
 * Loads a TLIB index bank: the 20-byte header is read and checked through a Cursor, the file's
 * length is compared with what the header promises, and only then are the vectors read in one
 * fread.
 */
#include "pth/IndexBankFile.h"

#include "pth/Cursor.h"
#include "pth/IndexBankFormat.h"
#include "RegularFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace talmera::pth {

IndexBank readBank(const std::string& path) {
    const int fd = openRegularFile(path);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fd < 0 ? nullptr : ::fdopen(fd, "rb"), &std::fclose);
    if (!file) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("could not open index bank: " + path);
    }
    const std::runtime_error invalid("invalid index bank file: " + path);

    std::uint8_t header[kBankHeaderBytes];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) throw invalid;
    // The Cursor throws the same invalid message as every other check here.
    Cursor in(header, sizeof header, invalid.what());
    const std::uint8_t* magic = in.take(sizeof kBankMagic);
    const std::uint32_t version = in.u32();
    const std::uint64_t dim = in.u32();
    const std::uint64_t count = in.u64();
    if (std::memcmp(magic, kBankMagic, sizeof kBankMagic) != 0 || version != kBankVersion || dim < 1 ||
        dim > static_cast<std::uint64_t>(kMaxBankDim) || count < 1 || count > kMaxBankFileVectors)
        throw invalid;

    // The file must hold every promised vector before memory is taken for them.
    const std::uint64_t values = count * dim;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) throw invalid;
    const long size = std::ftell(file.get());
    // Example: dim 768 and count 1000 need at least 20 + 768000 * 4 = 3072020 bytes; the limits
    // keep count * dim * 4 far below overflow.
    if (size < 0 || static_cast<std::uint64_t>(size) < kBankHeaderBytes + values * sizeof(float)) throw invalid;
    if (std::fseek(file.get(), static_cast<long>(kBankHeaderBytes), SEEK_SET) != 0) throw invalid;

    IndexBank bank;
    bank.dim = static_cast<int>(dim);
    bank.count = static_cast<std::int64_t>(count);
    bank.data.resize(values);
    // Floats are taken as they lie in the file, matching how the writer stores them.
    if (std::fread(bank.data.data(), sizeof(float), values, file.get()) != values) throw invalid;
    return bank;
}

}  // namespace talmera::pth
