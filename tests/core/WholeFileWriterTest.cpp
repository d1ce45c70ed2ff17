/*
 * Checks WholeFileWriter::temporaryPath. A short name gets ".tmp" and the suffix appended. A name
 * near 255 bytes has its stem cut so the whole name lands between 252 and 255 bytes, keeps its
 * folder, ends in ".tmp" plus the suffix, and never splits a UTF-8 character.
 */
#include "WholeFileWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace talmera {
namespace {

// With no '/', rfind returns npos and npos + 1 wraps to 0, so the whole path is returned.
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// True when no multi-byte UTF-8 character is cut.
bool wholeCharacters(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A continuation byte (0x80 to 0xBF) in lead position gives length 0, which counts as a
        // cut character.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size()) return false;
        i += length;
    }
    return true;
}

TEST(WholeFileWriter, TemporaryNamesFitTheNameLimitWithoutCuttingACharacter) {
    const std::string suffix = ".4242.7.123456";
    const std::string folder = "/some/folder/";
    EXPECT_EQ(WholeFileWriter::temporaryPath(folder + "take.wav", suffix), folder + "take.wav.tmp" + suffix);
    EXPECT_EQ(WholeFileWriter::temporaryPath("take.wav", suffix), "take.wav.tmp" + suffix);

    // "a" plus 125 two-byte characters makes 251 bytes.
    std::string twoByte = "a";
    while (twoByte.size() < 251) twoByte += "\xc3\xa9";
    // The loop stops after 84 three-byte characters, at 252 bytes.
    std::string threeByte;
    while (threeByte.size() < 250) threeByte += "\xe2\x82\xac";
    // Prefixes of 1, 2 and 3 bytes shift where character boundaries fall, so each possible cut
    // position lands inside a character in some case: twoByte.size() is 251, giving "bb".
    for (const std::string& stem : {std::string(251, 'x'), twoByte, std::string(1 + twoByte.size() % 2, 'b') + twoByte,
                                    threeByte, "c" + threeByte, "dd" + threeByte}) {
        for (const std::string& tail : {std::string(".wav"), suffix}) {
            const std::string temporary = WholeFileWriter::temporaryPath(folder + stem + tail, suffix);
            const std::string name = nameOf(temporary);
            EXPECT_EQ(temporary.substr(0, folder.size()), folder);
            EXPECT_LE(name.size(), 255u) << name;
            // The lower bound allows backing off at most three bytes from 255 to a character
            // boundary.
            EXPECT_GE(name.size(), 252u) << name;
            EXPECT_EQ(name.substr(name.size() - 4 - suffix.size()), ".tmp" + suffix);
            EXPECT_TRUE(wholeCharacters(name)) << name;
            // The kept part must be a prefix of the stem alone. Since the kept length is at most
            // 255 − 18 = 237, under every stem's length, the tail ".wav" or suffix never survives.
            EXPECT_EQ(stem.substr(0, name.size() - 4 - suffix.size()), name.substr(0, name.size() - 4 - suffix.size()));
        }
    }
}

}  // namespace
}  // namespace talmera
