#pragma once
// The host's state blob: the framework's wrapper for XML (the magic "VC2!", a
// 32-bit length, the document as text, a zero byte), read with care because
// project files come from anyone.

#include <juce_core/juce_core.h>

#include <memory>

namespace talmera {

// Largest blob a state restore reads, and the deepest element nesting it
// parses. The framework's XML reader recurses once per level and crashes the
// host near 100 000 levels; our own documents nest three deep.
constexpr int kMaxStateBlobBytes = 16 * 1024 * 1024;
constexpr int kMaxStateNesting = 32;

// The document of a blob, under the wrapper's own rules (longer than 8 bytes,
// the magic, a stated length above 0, text that parses), or null. Before the
// parser sees it, one linear pass refuses a blob above kMaxStateBlobBytes, text
// that is not UTF-8, a document type declaration, an entity other than the
// five named ones and numeric characters, and elements nested deeper than
// kMaxStateNesting, counting levels the way the parser will.
std::unique_ptr<juce::XmlElement> parseStateBlob(const void* data, int sizeInBytes);

}  // namespace talmera
