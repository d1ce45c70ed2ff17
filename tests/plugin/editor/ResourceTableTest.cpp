/*
 * Checks the generated resource table against the art files on disk. For each of the five entries
 * it compares the resource name, the original filename, and the bytes, which must match the file
 * read from QUENDA_SKIN_ART_DIR. It also checks lookups by known, unknown, wrongly cased and null
 * names.
 */
#include "TalmeraAssets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<char> drawnFile(const std::string& name) {
    // Reads in binary so the bytes are compared unchanged.
    std::ifstream in(std::string(QUENDA_SKIN_ART_DIR) + "/" + name, std::ios::binary);
    // A missing file gives an empty vector, which the test rejects.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ResourceTable, HoldsTheFiveDrawnFilesInOrder) {
    const char* names[]{"base_png", "knob_png", "d808_atlas_png", "logo_png", "Digital808_ttf"};
    const char* files[]{"base.png", "knob.png", "d808_atlas.png", "logo.png", "Digital808.ttf"};
    // Asserted first so the loop over five indices stays inside the lists.
    ASSERT_EQ(TalmeraAssets::namedResourceListSize, 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(TalmeraAssets::namedResourceList[i], names[i]);
        EXPECT_STREQ(TalmeraAssets::originalFilenames[i], files[i]);

        // Starts at -1 so a lookup that never writes the size fails the size comparison.
        int size = -1;
        const char* data = TalmeraAssets::getNamedResource(names[i], size);
        const auto file = drawnFile(files[i]);
        ASSERT_NE(data, nullptr);
        ASSERT_FALSE(file.empty());
        // Sizes are checked before memcmp so that memcmp reads only as many bytes as both buffers
        // hold.
        ASSERT_EQ(static_cast<size_t>(size), file.size());
        EXPECT_EQ(std::memcmp(data, file.data(), file.size()), 0);
    }
}

TEST(ResourceTable, LogoLookupGivesItsBytesAndSize) {
    int size = 0;
    // The lookup hands back the table's own array, not some other buffer.
    EXPECT_EQ(TalmeraAssets::getNamedResource("logo_png", size), TalmeraAssets::logo_png);
    EXPECT_EQ(size, TalmeraAssets::logo_pngSize);
}

TEST(ResourceTable, UnknownOrNullNameGivesNullAndZero) {
    // Names match exactly and case-sensitively, so the file name and the upper-case name both
    // miss.
    for (const char* name : {"logo.png", "", "LOGO_PNG", static_cast<const char*>(nullptr)}) {
        // Preset to 123 to show that a miss writes zero.
        int size = 123;
        EXPECT_EQ(TalmeraAssets::getNamedResource(name, size), nullptr) << (name ? name : "null");
        EXPECT_EQ(size, 0);
    }
}

TEST(ResourceTable, OriginalFilenameLookup) {
    EXPECT_STREQ(TalmeraAssets::getNamedResourceOriginalFilename("Digital808_ttf"), "Digital808.ttf");
    EXPECT_STREQ(TalmeraAssets::getNamedResourceOriginalFilename("base_png"), "base.png");
    // A resource name without its suffix finds nothing.
    EXPECT_EQ(TalmeraAssets::getNamedResourceOriginalFilename("base"), nullptr);
    EXPECT_EQ(TalmeraAssets::getNamedResourceOriginalFilename(nullptr), nullptr);
}

}  // namespace
