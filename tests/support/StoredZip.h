#pragma once
// Zip archives made by the tests and fuzz targets. Header-only: the fuzz
// targets do not link GoogleTest.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "LittleEndianBytes.h"

namespace talmera::test {

// A small zip of stored (uncompressed) members, as torch writes them, built
// field by field; the offsets of its records are kept so that a test can
// damage exactly one field.
struct StoredZip {
    struct Member {
        std::string name;
        std::string data;
        std::size_t localExtra = 0;
        std::size_t centralExtra = 0;
    };
    std::vector<Member> members;
    std::size_t trailing = 0;  // comment bytes after the end record

    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> local, central;
    std::size_t end = 0;

    StoredZip& add(std::string name, std::string data, std::size_t localExtra = 0, std::size_t centralExtra = 0) {
        members.push_back({std::move(name), std::move(data), localExtra, centralExtra});
        return *this;
    }

    std::vector<std::uint8_t>& build() {
        bytes.clear();
        for (const Member& m : members) {
            local.push_back(bytes.size());
            appendLittle(bytes, 0x04034b50, 4);
            appendLittle(bytes, 20, 2);  // version
            appendLittle(bytes, 0, 2);   // flags
            appendLittle(bytes, 0, 2);   // method
            appendLittle(bytes, 0, 4);   // time, date
            appendLittle(bytes, 0, 4);   // crc (never read)
            appendLittle(bytes, m.data.size(), 4);
            appendLittle(bytes, m.data.size(), 4);
            appendLittle(bytes, m.name.size(), 2);
            appendLittle(bytes, m.localExtra, 2);
            bytes.insert(bytes.end(), m.name.begin(), m.name.end());
            bytes.insert(bytes.end(), m.localExtra, 0);
            bytes.insert(bytes.end(), m.data.begin(), m.data.end());
        }
        const std::size_t directory = bytes.size();
        for (std::size_t i = 0; i < members.size(); ++i) {
            const Member& m = members[i];
            central.push_back(bytes.size());
            appendLittle(bytes, 0x02014b50, 4);
            appendLittle(bytes, 20, 2);
            appendLittle(bytes, 20, 2);
            appendLittle(bytes, 0, 2);  // flags
            appendLittle(bytes, 0, 2);  // method
            appendLittle(bytes, 0, 4);
            appendLittle(bytes, 0, 4);  // crc
            appendLittle(bytes, m.data.size(), 4);
            appendLittle(bytes, m.data.size(), 4);
            appendLittle(bytes, m.name.size(), 2);
            appendLittle(bytes, m.centralExtra, 2);
            appendLittle(bytes, 0, 2);  // comment
            appendLittle(bytes, 0, 2);  // disk
            appendLittle(bytes, 0, 2);
            appendLittle(bytes, 0, 4);
            appendLittle(bytes, local[i], 4);
            bytes.insert(bytes.end(), m.name.begin(), m.name.end());
            bytes.insert(bytes.end(), m.centralExtra, 0xEE);
        }
        end = bytes.size();
        appendLittle(bytes, 0x06054b50, 4);
        appendLittle(bytes, 0, 4);
        appendLittle(bytes, members.size(), 2);
        appendLittle(bytes, members.size(), 2);
        appendLittle(bytes, end - directory, 4);
        appendLittle(bytes, directory, 4);
        appendLittle(bytes, trailing > 0xFFFF ? 0xFFFF : trailing, 2);
        bytes.insert(bytes.end(), trailing, 'c');
        return bytes;
    }
};

}  // namespace talmera::test
