/*
 * Bounds-checked reading over a borrowed byte range: each read first passes need or needItems,
 * which throw the text given at construction, and only then advances the position. Numbers are
 * assembled little-endian by littleEndian.
 */
#include "pth/Cursor.h"

#include <stdexcept>
#include <utility>

namespace talmera::pth {

std::uint64_t littleEndian(const std::uint8_t* at, std::size_t width) {
    std::uint64_t value = 0;
    // Walks from the highest byte down, shifting each lower one in: bytes 34 12 with width 2 give
    // 0x1234.
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | at[i];
    return value;
}

Cursor::Cursor(const std::uint8_t* data, std::size_t size, std::string truncatedText)
    : data_(data), size_(size), truncatedText_(std::move(truncatedText)) {}

void Cursor::need(std::size_t n) const {
    if (n > remaining()) throw std::runtime_error(truncatedText_);
}

void Cursor::needItems(std::uint64_t count, std::size_t itemSize) const {
    // Divides instead of multiplying so a huge count cannot overflow; an itemSize of 0 always
    // passes.
    if (itemSize != 0 && count > remaining() / itemSize) throw std::runtime_error(truncatedText_);
}

const std::uint8_t* Cursor::take(std::size_t n) {
    need(n);
    const std::uint8_t* at = data_ + pos_;
    pos_ += n;
    return at;
}

void Cursor::skipItems(std::uint64_t count, std::size_t itemSize) {
    needItems(count, itemSize);
    pos_ += static_cast<std::size_t>(count) * itemSize;
}

std::string Cursor::str(std::size_t n) {
    const std::uint8_t* at = take(n);
    return std::string(reinterpret_cast<const char*>(at), n);
}

std::uint64_t Cursor::little(std::size_t width) { return littleEndian(take(width), width); }

std::uint8_t Cursor::u8() { return static_cast<std::uint8_t>(little(1)); }
std::uint16_t Cursor::u16() { return static_cast<std::uint16_t>(little(2)); }
std::uint32_t Cursor::u32() { return static_cast<std::uint32_t>(little(4)); }
std::uint64_t Cursor::u64() { return little(8); }

}  // namespace talmera::pth
