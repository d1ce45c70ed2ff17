#pragma once
// A read position over an in-memory file that refuses to read past its end.
// Every model-format reader that walks a little-endian layout goes through
// one, so no length taken from a file can reach outside it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace talmera::pth {

// The little-endian number held in the width (<= 8) bytes at at; the caller
// has checked that they lie inside the data.
std::uint64_t littleEndian(const std::uint8_t* at, std::size_t width);

class Cursor {
public:
    // truncatedText is the message thrown whenever fewer bytes remain than a
    // read needs; it names the format being read.
    Cursor(const std::uint8_t* data, std::size_t size, std::string truncatedText);

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }

    // Throws the truncation text unless at least n bytes remain.
    void need(std::size_t n) const;
    // Throws unless count items of itemSize bytes each remain (no overflow).
    void needItems(std::uint64_t count, std::size_t itemSize) const;

    // The unread bytes (remaining() of them), without advancing.
    const std::uint8_t* rest() const { return data_ + pos_; }
    // The next n bytes; advances past them.
    const std::uint8_t* take(std::size_t n);
    void skip(std::size_t n) { take(n); }
    void skipItems(std::uint64_t count, std::size_t itemSize);
    std::string str(std::size_t n);

    // A little-endian number of width (<= 8) bytes.
    std::uint64_t little(std::size_t width);
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::string truncatedText_;
};

}  // namespace talmera::pth
