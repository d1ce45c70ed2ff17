/*
 * Builds names for converted takes and reads them back. A name joins the capture stem, an optional
 * model tag and a running number. Parsing strips ".wav", splits at the last "_r", then checks the
 * stem and whatever tag follows it.
 */
#include "ConvertedTakeName.h"

namespace talmera {
namespace {

constexpr int kTagLength = 24;
const juce::String kCapturePrefix = "capture_";
const juce::String kWav = ".wav";

bool isDecimal(const juce::String& text) {
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

bool isCaptureStem(const juce::String& stem) {
    return stem.startsWith(kCapturePrefix) && isDecimal(stem.substring(kCapturePrefix.length()));
}

// A tag as convertedTakeTag makes them: nothing a file name may not hold, no
// space, not too long.
bool isTag(const juce::String& tag) {
    return tag.isNotEmpty() && tag.length() <= kTagLength && !tag.containsChar(' ') &&
           juce::File::createLegalFileName(tag) == tag;
}

}  // namespace

juce::String convertedTakeTag(const juce::File& modelFile) {
    return juce::File::createLegalFileName(modelFile.getFileNameWithoutExtension())
        .replaceCharacter(' ', '_')
        .substring(0, kTagLength);
}

juce::File nextConvertedTakeFile(const juce::File& dryFile, const juce::String& tag, std::atomic<int>& counter) {
    const auto folder = dryFile.getParentDirectory();
    const auto prefix =
        dryFile.getFileNameWithoutExtension() + (tag.isEmpty() ? "" : "_" + tag) + "_r";
    for (;;) {
        // Pre-incremented, so the first number tried is one past the counter; numbers passed over
        // because their files exist are used up.
        auto file = folder.getChildFile(prefix + juce::String(++counter) + kWav);
        if (!file.exists()) return file;
    }
}

std::optional<juce::String> captureStemOfConvertedTake(const juce::String& fileName) {
    if (!fileName.endsWith(kWav)) return std::nullopt;
    const auto body = fileName.dropLastCharacters(kWav.length());
    // Splits at the last "_r" because a tag may hold one: "capture_7_my_rig_r2" splits into
    // "capture_7_my_rig" and "2".
    const int numberAt = body.lastIndexOf("_r");
    if (numberAt < 0 || !isDecimal(body.substring(numberAt + 2))) return std::nullopt;

    // What precedes "_r<n>" is the capture stem, then "_" and the tag when
    // the take has one.
    const auto head = body.substring(0, numberAt);
    if (!head.startsWith(kCapturePrefix)) return std::nullopt;
    // The stem takes every digit after the prefix: head "capture_12_Alto" gives stem "capture_12"
    // and rest "_Alto".
    int stemEnd = kCapturePrefix.length();
    while (stemEnd < head.length() && juce::CharacterFunctions::isDigit(head[stemEnd])) ++stemEnd;
    const auto stem = head.substring(0, stemEnd);
    if (!isCaptureStem(stem)) return std::nullopt;
    const auto rest = head.substring(stemEnd);
    // An empty rest means an untagged take. "capture_12abc" leaves the rest "abc", which lacks the
    // "_" and is refused.
    if (rest.isEmpty() || (rest.startsWithChar('_') && isTag(rest.substring(1)))) return stem;
    return std::nullopt;
}

bool isCaptureTakeName(const juce::String& fileName) {
    return fileName.endsWith(kWav) && isCaptureStem(fileName.dropLastCharacters(kWav.length()));
}

}  // namespace talmera
