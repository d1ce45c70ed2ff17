// Arbitrary bytes as the engine's standard input: line framing, the long-line
// rule and command parsing, with the replies the input reader would write and
// the reading of every job field. Reply lines are read back as the client does.

#include "LineProtocol.h"
#include "LineReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// A reply must stay one line of the form its reader expects.
void checkReply(const std::string& reply, std::size_t fields) {
    check(reply.find('\n') == std::string::npos);
    check(talmera::splitFields(reply).size() == fields);
    const talmera::Reply back = talmera::parseReply(reply);
    check(back.kind == talmera::ReplyKind::Error && back.hasJobId);
}

void readJobFields(const std::vector<std::string>& fields) {
    volatile double sink = 0;
    for (const std::string& field : fields) {
        sink = sink + talmera::readInt(field) + talmera::readFloat(field) + talmera::readDouble(field) +
               (talmera::readFlag(field) ? 1 : 0) + static_cast<double>(talmera::readOptionalPath(field).size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks how many bytes each read delivers.
    const std::size_t chunk = size > 0 ? std::size_t{data[0]} + 1 : 1;
    std::size_t at = size > 0 ? 1 : 0;
    talmera::LineReader reader([&](char* buffer, std::size_t room) -> long {
        const std::size_t n = std::min({room, chunk, size - at});
        std::memcpy(buffer, data + at, n);
        at += n;
        return static_cast<long>(n);
    });
    while (auto line = reader.next()) {
        check(line->text.size() <= talmera::kMaxCommandLine);
        check(line->text.find('\n') == std::string::npos);
        (void)talmera::parseReply(line->text);
        if (line->tooLong) {
            checkReply(talmera::commandTooLongReply(line->text), 3);
            continue;
        }
        const talmera::Command command = talmera::parseCommand(line->text);
        switch (command.kind) {
            case talmera::CommandKind::Empty:
                check(command.fields.empty());
                break;
            case talmera::CommandKind::Unknown:
                checkReply(talmera::unknownCommandReply(command.fields.at(0)), 3);
                break;
            case talmera::CommandKind::Cancel:
            case talmera::CommandKind::Job:
                check(command.fields.size() >= 2);
                readJobFields(command.fields);
                break;
            case talmera::CommandKind::Hello:
            case talmera::CommandKind::Quit:
                break;
        }
    }
    check(at == size);
    return 0;
}
