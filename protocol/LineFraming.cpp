/*
 * Implements line framing. cutAtNul and stripLineEnd return views into the caller's buffer, valid
 * only while it lives. splitFields and joinFields build owned strings.
 */
#include "LineFraming.h"

namespace talmera {

std::string_view cutAtNul(std::string_view line) {
    const auto nul = line.find('\0');
    return nul == std::string_view::npos ? line : line.substr(0, nul);
}

std::string_view stripLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

std::vector<std::string> splitFields(std::string_view line) {
    std::vector<std::string> fields;
    for (;;) {
        const auto tab = line.find('\t');
        // With tab == npos, substr takes the rest, so the last field is stored before returning.
        // An empty line gives one empty field, and "a\t" gives "a" and "".
        fields.emplace_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

std::string joinFields(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += '\t';
        line += fields[i];
    }
    return line;
}

bool containsTabOrNewline(std::string_view text) {
    // Only TAB and LF are tested; a CR passes here, though sanitizeMessage replaces it.
    return text.find_first_of("\t\n") != std::string_view::npos;
}

std::string sanitizeMessage(std::string_view text) {
    std::string clean(text);
    for (char& c : clean)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return clean;
}

}  // namespace talmera
