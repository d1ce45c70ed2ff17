#pragma once

#include <juce_core/juce_core.h>

namespace talmera::ui {

// The character a glyph table is searched for: "a" to "z" become "A" to "Z"
// and everything else in ASCII stays as it is. Code points above 127 have no
// glyph in either renderer and give -1, which matches no entry.
constexpr int glyphKey(juce::juce_wchar c) noexcept {
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 'A');
    return (c >= 0 && c < 128) ? static_cast<int>(c) : -1;
}

}  // namespace talmera::ui
