/*
 * Tests parseStateBlob, which takes a state blob of two 32-bit header words followed by XML text
 * and returns the root element, or nullptr when it refuses. Blobs come from test::wrappedBlob,
 * except in the first test, which writes the header, text and trailing zero byte itself. The tests
 * cover header checks, the stated length as the text's bound, a size limit, and a nesting limit
 * that has to hold before any recursive parse. That limit is tested against deep plain nesting and
 * against nesting hidden in attributes, comments, CDATA and processing instructions. Some markup
 * the scan cannot follow is refused outright.
 */
#include "processor/StateBlob.h"

#include "WrappedBlob.h"

#include <gtest/gtest.h>

#include <string>

namespace talmera {
namespace {

juce::MemoryBlock blobOf(const std::string& text) { return test::wrappedBlob(text); }

std::unique_ptr<juce::XmlElement> parse(const juce::MemoryBlock& blob) {
    // The blob's size is narrowed to int, the type the parser takes.
    return parseStateBlob(blob.getData(), static_cast<int>(blob.getSize()));
}

std::unique_ptr<juce::XmlElement> parse(const std::string& text) { return parse(blobOf(text)); }

int depthOf(const juce::XmlElement& element) {
    // Counts element levels only, skipping text children: a lone element is 1 and "<a><a></a></a>"
    // is 2.
    int deepest = 0;
    for (auto* child : element.getChildIterator())
        if (!child->isTextElement()) deepest = std::max(deepest, depthOf(*child));
    return deepest + 1;
}

std::string repeated(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

TEST(StateBlob, ReadsWhatTheFrameworkWrites) {
    juce::XmlElement root("TALMERA_STATE");
    // An attribute with quotes, ampersand, angle brackets and non-ASCII bytes must survive
    // escaping and come back equal.
    root.setAttribute("sessionDir", "/home/u/Sessions/sess_1 \"&<>\xc3\xa9");
    root.createNewChildElement("PARAMS")->createNewChildElement("PARAM")->setAttribute("id", "pitch");
    root.createNewChildElement("REGIONS");
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out(blob, false);
    out.writeInt(0x21324356);
    // Placeholder length, patched once the text's size is known.
    out.writeInt(0);
    root.writeTo(out, juce::XmlElement::TextFormat().singleLine());
    out.writeByte(0);
    out.flush();
    // The stated length is the blob's size less the 8 header bytes and the trailing zero byte, so
    // it covers the text alone; index 1 is the second 32-bit word.
    static_cast<juce::uint32*>(blob.getData())[1] = static_cast<juce::uint32>(blob.getSize() - 9);

    const auto xml = parse(blob);
    ASSERT_NE(xml, nullptr);
    // false keeps attribute order significant in the comparison.
    EXPECT_TRUE(xml->isEquivalentTo(&root, false));
}

TEST(StateBlob, RefusesWhatTheWrapperDoesNotHold) {
    const std::string doc = "<S a=\"1\"/>";
    auto wrongMagic = blobOf(doc);
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    auto lengthZero = blobOf(doc);
    static_cast<juce::uint32*>(lengthZero.getData())[1] = 0;
    auto lengthNegative = blobOf(doc);
    // 0x80000000 read as a signed 32-bit length is negative.
    static_cast<juce::uint32*>(lengthNegative.getData())[1] = 0x80000000u;
    // The header alone, with no text after it.
    const juce::MemoryBlock eightBytes(blobOf(doc).getData(), 8);

    const struct {
        const char* what;
        juce::MemoryBlock blob;
    } cases[] = {
        {"8 bytes", eightBytes},
        {"wrong magic", wrongMagic},
        {"length 0", lengthZero},
        {"negative length", lengthNegative},
        {"unparsable text", blobOf("<S a=\"1\"><T></T>")},
        {"no element", blobOf("just text")},
        {"empty text", blobOf("")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.blob), nullptr) << c.what;
    EXPECT_EQ(parseStateBlob(nullptr, 100), nullptr);
}

TEST(StateBlob, TextEndsAtTheStatedLengthOrTheBlobsEnd) {
    auto blob = blobOf("<S/><T/>");
    // The first 4 characters, so the second element is never read.
    static_cast<juce::uint32*>(blob.getData())[1] = 4;  // "<S/>" only
    const auto xml = parse(blob);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "S");

    // A stated length past the blob's end reads up to the end, no further.
    juce::MemoryBlock cut(blobOf("<S/>").getData(), 12);
    static_cast<juce::uint32*>(cut.getData())[1] = 1000;
    ASSERT_NE(parse(cut), nullptr);
}

TEST(StateBlob, RefusesBlobsAboveTheSizeLimit) {
    // The attribute alone is kMaxStateBlobBytes long, so the whole blob is above the limit.
    const std::string big = "<S a=\"" + std::string(kMaxStateBlobBytes, 'x') + "\"/>";
    EXPECT_EQ(parse(big), nullptr);
}

TEST(StateBlob, NestingUpToTheLimitParses) {
    // Exactly kMaxStateNesting levels parse; one level more is refused, and so is an empty element
    // inside the deepest level, since it counts as a level too.
    const auto xml = parse(repeated("<a>", kMaxStateNesting) + repeated("</a>", kMaxStateNesting));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(depthOf(*xml), kMaxStateNesting);
    EXPECT_EQ(parse(repeated("<a>", kMaxStateNesting + 1) + repeated("</a>", kMaxStateNesting + 1)),
              nullptr);
    EXPECT_EQ(parse(repeated("<a>", kMaxStateNesting) + "<b/>" + repeated("</a>", kMaxStateNesting)),
              nullptr);
}

TEST(StateBlob, DeepNestingIsRefusedWithoutRecursing) {
    // 200000 unclosed levels, bare and then with attributes and text, must be refused without
    // recursing 200000 deep.
    EXPECT_EQ(parse(repeated("<a>", 200000)), nullptr);
    EXPECT_EQ(parse(repeated("<a b='1'>x", 200000)), nullptr);
}

// Nesting dressed in the reader's corners: whatever the scan lets through
// must not lie deeper than the limit.
TEST(StateBlob, DisguisedNestingNeverGetsPastTheLimit) {
    // Each unit tries to nest in a way a naive scan might miscount; the test accepts refusal or a
    // tree within the limit.
    const char* units[] = {
        "<a>",
        "< a>",
        "<a\n b = \"1\"\t>",
        "<a b='/>'>",
        "<a b=\"x>y\">",
        "<a b='&quot;/>'>",
        "<a c=\"1\"d=\"2\">",
        "<a <!-- c --> >",
        "<a <?p?>>",
        "<a>t&amp;x<!-- </a> -->",
        "<a><![CDATA[</a>]]>",
        "<a>x/>",
        "<x \"/><a>",
        "<x b=c><a>",
        "<x b><a>",
        "<x/ ><a>",
        "<a></>",
        "<?p </a> ?><a>",
    };
    for (const char* unit : units) {
        // The root is never closed and each unit is repeated three times the limit.
        const auto xml = parse("<r>" + repeated(unit, 3 * kMaxStateNesting));
        EXPECT_TRUE(xml == nullptr || depthOf(*xml) <= kMaxStateNesting) << unit;
    }
}

TEST(StateBlob, OrdinaryMarkupIsNotMistakenForNesting) {
    // The converse: these units hold "/>", "<b>" or closing tags inside attributes, comments or
    // CDATA, and 20 repeats closed by 20 "</a>" must parse to exactly depth 20.
    const char* units[] = {
        "<a b='/>'>",
        "<a <!-- c --> >",
        "<a>t&amp;x&#233;&#xE9;<!-- <b> -->",
        "<a><![CDATA[<b><b>]]>",
        "<a b=\"/x/\xc3\xa9/\">",
    };
    for (const char* unit : units) {
        const auto xml = parse(repeated(unit, 20) + repeated("</a>", 20));
        ASSERT_NE(xml, nullptr) << unit;
        EXPECT_EQ(depthOf(*xml), 20) << unit;
    }
}

TEST(StateBlob, RefusesWhatTheScanCannotFollow) {
    // Refused: a DOCTYPE defining an entity, a bare or unknown entity reference, character
    // references out of range, zero or without digits, and raw bytes the reader does not take.
    const char* texts[] = {
        "<!DOCTYPE S [<!ENTITY e \"<a><a>\">]><S>&e;</S>",
        "<S>&<a><a><a>;</S>",
        "<S>&unknown;</S>",
        "<S a=\"&#x110000;\"/>",
        "<S a=\"&#0;\"/>",
        "<S a=\"&#x\"/>",
        "<S>\x1c<a/></S>",
        "<S a=\"\xff\"/>",
        "<S\xc3\xa9/>",
        "<S>\xc2\xa0<a/></S>",
    };
    for (const char* text : texts) EXPECT_EQ(parse(text), nullptr) << text;
}

}  // namespace
}  // namespace talmera
