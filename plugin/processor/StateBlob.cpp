#include "StateBlob.h"

#include <cstring>
#include <string>

namespace talmera {
namespace {

constexpr juce::uint32 kXmlBlobMagic = 0x21324356;  // "VC2!", read little-endian
constexpr long kLastCodePoint = 0x10FFFF;

bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The characters the reader takes into element and attribute names (ASCII).
bool isNameChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '-' || c == ':' || c == '.';
}

bool startsWith(const char* p, const char* literal) {
    return std::strncmp(p, literal, std::strlen(literal)) == 0;
}

bool startsWithIgnoringCase(const char* p, const char* lowerLiteral) {
    for (; *lowerLiteral != 0; ++p, ++lowerLiteral) {
        const char c = (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
        if (c != *lowerLiteral) return false;
    }
    return true;
}

// Length of the entity that starts at p (at its '&') when it is one of the
// five named ones or a numeric character within Unicode, else 0. The reader
// expands any other name through a document type or, failing that, reads
// the name itself as markup.
std::size_t entityLength(const char* p) {
    for (const char* named : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        if (startsWithIgnoringCase(p + 1, named)) return 1 + std::strlen(named);
    if (p[1] != '#') return 0;
    const bool hex = p[2] == 'x' || p[2] == 'X';
    const char* digits = p + (hex ? 3 : 2);
    long value = 0;
    std::size_t count = 0;
    for (; hex ? isHexDigit(digits[count]) : isDigit(digits[count]); ++count) {
        const char c = digits[count];
        value = value * (hex ? 16 : 10) + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        if (value > kLastCodePoint) return 0;
    }
    if (count == 0 || value == 0 || digits[count] != ';') return 0;
    return static_cast<std::size_t>(digits - p) + count + 1;
}

// Control characters are refused because a host's locale may count some of
// them as white space where the reader skips it; every '&' must start an
// entity the reader turns into plain text.
bool holdsOnlyPlainText(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && !isSpace(text[i])) || c == 0x7F) return false;
        if (c == '&' && entityLength(text.c_str() + i) == 0) return false;
    }
    return juce::CharPointer_UTF8::isValidString(text.c_str(), static_cast<int>(text.size()));
}

// Walks a text the way the framework's XML reader does, with a counter of
// open elements where the reader recurses, and stops on anything where the
// two could part: characters outside ASCII where the reader classifies them
// (white space, names) and a document type. Runs on text that passed
// holdsOnlyPlainText.
class NestingScan {
public:
    explicit NestingScan(const char* text) : p(text) {}

    bool within(int maxDepth) {
        skipSpace();
        if (startsWith(p, "<!DOCTYPE")) return false;
        int open = 0;  // elements whose children are being read
        for (Head head = readHead();; head = nextChild()) {
            if (refused) return false;
            if (head == Head::None) {
                if (open > 0) --open;  // the innermost element's children end
            } else {
                if (open + 1 > maxDepth) return false;
                if (head == Head::Open) ++open;
            }
            if (open == 0 || ended) return true;
        }
    }

private:
    enum class Head { None, Empty, Open };

    const char* p;
    bool ended = false;    // the text is used up: nothing more can open
    bool refused = false;  // the scan cannot follow the reader here

    void skipPast(const char* marker) {
        const char* found = std::strstr(p, marker);
        if (found == nullptr) {
            ended = true;
            return;
        }
        p = found + std::strlen(marker);
    }

    // White space, comments and processing instructions.
    void skipSpace() {
        for (;;) {
            while (isSpace(*p)) ++p;
            if (!isAscii(*p)) {
                refused = true;
                return;
            }
            if (*p == 0) {
                ended = true;
                return;
            }
            if (*p != '<') return;
            if (startsWith(p, "<!--")) {
                p += 4;
                skipPast("-->");
            } else if (p[1] == '?') {
                p += 2;
                skipPast("?>");
            } else {
                return;
            }
            if (ended) return;
        }
    }

    void skipName() {
        while (isNameChar(*p)) ++p;
        if (!isAscii(*p)) refused = true;
    }

    // An element's '<', name and attributes, up to "/>" or '>'; None where
    // the reader makes no element, Empty where it reads no children.
    Head readHead() {
        skipSpace();
        if (ended || refused || *p != '<') return Head::None;
        ++p;
        if (!isNameChar(*p)) {
            skipSpace();
            if (ended || refused || !isNameChar(*p)) return Head::None;
        }
        skipName();
        while (!refused) {
            skipSpace();
            if (ended || refused) return Head::Empty;
            if (p[0] == '/' && p[1] == '>') {
                p += 2;
                return Head::Empty;
            }
            if (*p == '>') {
                ++p;
                return Head::Open;
            }
            if (!isNameChar(*p)) return Head::Empty;
            skipName();
            skipSpace();
            if (ended || refused) return Head::Empty;
            if (*p++ != '=') return Head::Empty;
            skipSpace();
            if (ended || refused) return Head::Empty;
            if (*p != '"' && *p != '\'') return Head::Empty;
            skipQuoted();
        }
        return Head::Empty;
    }

    // Reads on through the children of the innermost open element up to the
    // next element's head; None when the children end.
    Head nextChild() {
        for (;;) {
            const char* beforeSpace = p;
            skipSpace();
            if (ended || refused) return Head::None;
            if (*p != '<') {
                p = beforeSpace;
                skipText();
            } else if (p[1] == '/') {
                const char* close = std::strchr(p, '>');
                if (close == nullptr) ended = true;  // no later element can open
                else p = close + 1;
                return Head::None;
            } else if (p[1] == '!' && startsWith(p + 2, "[CDATA[")) {
                p += 9;
                skipPast("]]>");
            } else {
                return readHead();
            }
            if (ended) return Head::None;
        }
    }

    void skipQuoted() {
        const char quote = *p++;
        for (;;) {
            while (*p != 0 && *p != quote && *p != '&') ++p;
            if (*p == 0) {
                ended = true;
                return;
            }
            if (*p == quote) {
                ++p;
                return;
            }
            p += entityLength(p);
        }
    }

    // Character data between elements, comments included.
    void skipText() {
        for (;;) {
            while (*p != 0 && *p != '<' && *p != '&') ++p;
            if (*p == 0) {
                ended = true;
                return;
            }
            if (*p == '&') {
                p += entityLength(p);
                continue;
            }
            if (!startsWith(p, "<!--")) return;
            p += 4;
            skipPast("-->");
            if (ended) return;
        }
    }
};

}  // namespace

std::unique_ptr<juce::XmlElement> parseStateBlob(const void* data, int sizeInBytes) {
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > kMaxStateBlobBytes) return nullptr;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kXmlBlobMagic) return nullptr;
    const auto stated = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (stated <= 0) return nullptr;

    // The text ends at the stated length, the blob's end or a zero byte; the
    // copy carries the terminator the reader relies on.
    const auto available = static_cast<std::size_t>(std::min(sizeInBytes - 8, stated));
    const std::string text(bytes + 8, strnlen(bytes + 8, available));
    if (!holdsOnlyPlainText(text) || !NestingScan(text.c_str()).within(kMaxStateNesting))
        return nullptr;
    return juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
}

}  // namespace talmera
