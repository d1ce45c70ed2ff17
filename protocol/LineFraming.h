#pragma once
// Framing of protocol lines, shared by the engine and its client: a message is
// one line of TAB-separated fields, never quoted or escaped, so no field can
// hold a TAB or a line feed.

#include <string>
#include <string_view>
#include <vector>

namespace talmera {

// The content of a line ends at its first NUL byte; the rest is dropped.
std::string_view cutAtNul(std::string_view line);

// Removes trailing CR and LF bytes, repeatedly, in any mixture ("HELLO\r\r\n"
// gives "HELLO"). CR bytes elsewhere stay.
std::string_view stripLineEnd(std::string_view line);

// Splits at every TAB: n TABs give n + 1 fields, empty fields included.
std::vector<std::string> splitFields(std::string_view line);

// Joins fields with TABs (no line feed); the inverse of splitFields for fields
// that hold no TAB.
std::string joinFields(const std::vector<std::string>& fields);

// True when the text holds a TAB or an LF, which no field can carry.
bool containsTabOrNewline(std::string_view text);

// Free text made fit for one field: every TAB, LF and CR becomes a space.
std::string sanitizeMessage(std::string_view text);

}  // namespace talmera
