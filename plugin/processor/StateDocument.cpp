/*
 * Turns a SavedRegion into a "REGION" tree and back, and reads the session folder, the model path
 * and the parameter values of a restored state. Each value that fails its check is dropped or
 * replaced by the empty file. Numbers are read with std::from_chars and must take up the whole
 * text. Paths must be absolute, and file names must match the capture or converted-take patterns
 * before a region keeps them.
 */
#include "StateDocument.h"

#include "conversion/ConvertedTakeName.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace talmera {
namespace {

// Rate assumed when "sr" is missing.
constexpr double kDefaultRate = 48000.0;
constexpr double kHighestRate = 1e6;

const juce::Identifier kStart{"start"}, kLength{"length"}, kRate{"sr"}, kDry{"dry"},
    kConverted{"conv"}, kStatus{"status"}, kValue{"value"};

// Pending and Converting both write "pending".
const char* statusWord(Region::Status status) {
    switch (status) {
        case Region::Converted: return "converted";
        case Region::Stale: return "stale";
        case Region::Failed: return "failed";
        case Region::Pending:
        case Region::Converting: break;
    }
    return "pending";
}

// "pending" and any unknown word both read as Pending, so a Converting region written out comes
// back Pending.
Region::Status statusFromWord(const juce::String& word) {
    for (auto status : {Region::Converted, Region::Stale, Region::Failed})
        if (word == statusWord(status)) return status;
    return Region::Pending;
}

// A number written by the framework, read whole: nothing before or after it.
template <typename Number>
std::optional<Number> readNumber(const juce::ValueTree& tree, const juce::Identifier& name,
                                 Number missing) {
    // A missing property yields the fallback rather than nothing; a missing "length" reads 0 and
    // then fails the length check.
    if (!tree.hasProperty(name)) return missing;
    const auto text = tree.getProperty(name).toString().toStdString();
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text with anything after the number, such as "44100abc", stops at 'a', so end falls short of
    // the text's end and the value is refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An absolute path in the document's text, or the empty file. "~" is not
// taken: it would stand for whoever's home folder restores the project.
juce::File absoluteFile(const juce::String& path) {
    if (path.isEmpty() || path.startsWithChar('~') || !juce::File::isAbsolutePath(path)) return {};
    return juce::File(path);
}

juce::File fileProperty(const juce::ValueTree& tree, const juce::Identifier& name) {
    return absoluteFile(tree.getProperty(name).toString());
}

// "sess_" with no digits after it, or "sess_12a", is refused.
bool isSessionFolderName(const juce::String& name) {
    const juce::String prefix = "sess_";
    const auto digits = name.substring(prefix.length());
    return name.startsWith(prefix) && digits.isNotEmpty() && digits.containsOnly("0123456789");
}

}  // namespace

juce::ValueTree regionTree(const SavedRegion& region) {
    juce::ValueTree tree("REGION");
    tree.setProperty(kStart, static_cast<juce::int64>(region.start), nullptr);
    tree.setProperty(kLength, static_cast<juce::int64>(region.length), nullptr);
    tree.setProperty(kRate, region.sampleRate, nullptr);
    tree.setProperty(kDry, region.dryFile.getFullPathName(), nullptr);
    tree.setProperty(kConverted, region.convertedFile.getFullPathName(), nullptr);
    if (region.status) tree.setProperty(kStatus, statusWord(*region.status), nullptr);
    return tree;
}

std::optional<SavedRegion> readRegion(const juce::ValueTree& tree) {
    const auto start = readNumber<std::int64_t>(tree, kStart, 0);
    const auto length = readNumber<std::int64_t>(tree, kLength, 0);
    const auto rate = readNumber<double>(tree, kRate, kDefaultRate);
    if (!start || !length || !rate) return std::nullopt;
    // start plus length must fit in 64 bits: for example, a start 5 below the maximum with a
    // length of 10 is dropped.
    if (*start < 0 || *length <= 0 || *start > std::numeric_limits<std::int64_t>::max() - *length)
        return std::nullopt;
    // from_chars also reads "inf" and "nan", which this check refuses.
    if (!std::isfinite(*rate) || *rate <= 0.0 || *rate > kHighestRate) return std::nullopt;

    SavedRegion region;
    region.start = *start;
    region.length = *length;
    region.sampleRate = *rate;
    region.dryFile = fileProperty(tree, kDry);
    // A capture with the wrong name is dropped, but the region stays.
    if (!isCaptureTakeName(region.dryFile.getFileName())) region.dryFile = juce::File();

    const auto convertedPath = tree.getProperty(kConverted).toString();
    // Unlike "dry", a non-empty "conv" that fails its checks drops the whole region.
    if (convertedPath.isNotEmpty()) {
        region.convertedFile = absoluteFile(convertedPath);
        const auto stem = captureStemOfConvertedTake(region.convertedFile.getFileName());
        if (!stem) return std::nullopt;
        // When there is a capture, the converted take must carry the capture's stem and lie in the
        // same folder.
        if (region.dryFile != juce::File() &&
            (*stem != region.dryFile.getFileNameWithoutExtension() ||
             region.convertedFile.getParentDirectory() != region.dryFile.getParentDirectory()))
            return std::nullopt;
    }
    if (tree.hasProperty(kStatus)) region.status = statusFromWord(tree.getProperty(kStatus).toString());
    return region;
}

juce::File readSessionDir(const juce::ValueTree& root) {
    const auto folder = fileProperty(root, "sessionDir");
    return isSessionFolderName(folder.getFileName()) && folder.isDirectory() ? folder : juce::File();
}

juce::File readModelFile(const juce::ValueTree& root) {
    const auto model = fileProperty(root, "modelPath");
    // The extension list accepts either ".onnx" or ".pth".
    return model.hasFileExtension(".onnx;.pth") && model.existsAsFile() ? model : juce::File();
}

void removeNonFiniteParamValues(juce::ValueTree& params) {
    for (auto param : params) {
        if (!param.hasType("PARAM") || !param.hasProperty(kValue)) continue;
        // The same conversion the parameter tree makes, then its float range.
        const auto value = static_cast<double>(param.getProperty(kValue));
        // Written as a negated comparison, so a NaN value, for which every comparison is false, is
        // removed as well as a value such as 1e39 that is above the largest float.
        if (!(std::abs(value) <= static_cast<double>(std::numeric_limits<float>::max())))
            param.removeProperty(kValue, nullptr);
    }
}

}  // namespace talmera
