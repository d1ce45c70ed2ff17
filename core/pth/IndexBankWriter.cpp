/*
 * Writes an index bank in the TLIB layout, thinning it first when it holds more than maxVectors
 * rows: selectRows picks evenly spaced rows, the header records the count actually written, and
 * the rows follow through a WholeFileWriter before commit.
 */
#include "pth/IndexBankWriter.h"

#include <iterator>
#include <stdexcept>
#include <vector>

#include "WholeFileWriter.h"

namespace talmera::pth {
namespace {

// The rows written, in order; empty means all of them.
std::vector<std::uint64_t> selectRows(std::uint64_t count, std::uint64_t maxVectors) {
    std::vector<std::uint64_t> rows;
    // No thinning when everything fits or when maxVectors is below 2, since the step needs at
    // least two picks.
    if (count <= maxVectors || maxVectors < 2) return rows;
    // Example: count 10 and maxVectors 4 give step 3 and rows 0, 3, 6, then the last row 9; as
    // count exceeds maxVectors the step is above 1, so the rows stay distinct and ascending.
    const double step = static_cast<double>(count - 1) / static_cast<double>(maxVectors - 1);
    rows.reserve(maxVectors);
    for (std::uint64_t i = 0; i + 1 < maxVectors; ++i)
        rows.push_back(static_cast<std::uint64_t>(static_cast<double>(i) * step));
    rows.push_back(count - 1);
    return rows;
}

void putLittle(std::vector<unsigned char>& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

void writeBank(const std::string& path, const IndexBank& bank, std::uint64_t maxVectors) {
    if (bank.dim < 1 || bank.count < 0 ||
        bank.data.size() != static_cast<std::uint64_t>(bank.count) * static_cast<std::uint64_t>(bank.dim))
        throw std::runtime_error("index bank data does not match its shape: " + path);
    if (bank.dim > kMaxBankDim)
        throw std::runtime_error("index vectors are wider than " + std::to_string(kMaxBankDim) +
                                 " values (dim " + std::to_string(bank.dim) + "): " + path);

    const auto count = static_cast<std::uint64_t>(bank.count);
    const std::vector<std::uint64_t> rows = selectRows(count, maxVectors);
    const std::uint64_t n = rows.empty() ? count : rows.size();
    // An empty bank is refused, as the reader would not load a count of 0.
    if (n == 0) throw std::runtime_error("index holds no vectors: " + path);
    if (n > kMaxBankFileVectors)
        throw std::runtime_error("index bank would hold more than " + std::to_string(kMaxBankFileVectors) +
                                 " vectors: " + path);

    std::vector<unsigned char> header(std::begin(kBankMagic), std::end(kBankMagic));
    putLittle(header, kBankVersion, 4);
    putLittle(header, static_cast<std::uint32_t>(bank.dim), 4);
    // Magic, version, dim and n make the 20 header bytes the reader expects.
    putLittle(header, n, 8);

    // Floats are written as they lie in memory: little-endian on every target.
    WholeFileWriter file(path);
    file.write(header.data(), header.size());
    const auto dim = static_cast<std::size_t>(bank.dim);
    if (rows.empty()) {
        file.write(bank.data.data(), bank.data.size() * sizeof(float));
    } else {
        for (const std::uint64_t row : rows)
            file.write(bank.data.data() + static_cast<std::size_t>(row) * dim, dim * sizeof(float));
    }
    file.commit();
}

}  // namespace talmera::pth
