#pragma once
// A text in the framework's state-blob wrapper for XML: magic, stated length,
// text, zero byte; for blobs the framework itself would never write.

#include <juce_core/juce_core.h>

#include <string>

namespace talmera::test {

inline juce::MemoryBlock wrappedBlob(const std::string& text) {
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out(blob, false);
    out.writeInt(0x21324356);  // "VC2!"
    out.writeInt(static_cast<int>(text.size()) + 1);
    out.write(text.data(), text.size());
    out.writeByte(0);
    return blob;
}

}  // namespace talmera::test
