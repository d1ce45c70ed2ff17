#pragma once
// Downloads the two auxiliary models (the content encoder and the RMVPE pitch
// model) from the model host into the models folder.
//
// Both operations run on the conversion thread, which waits for the transfer;
// the status and cancel functions are called on that thread. Downloads of
// several instances (threads) into one folder may run at once: each writes a
// part file of its own and renames it over the final name in one step, so the
// final name only ever holds a whole file.

#include <juce_core/juce_core.h>

#include <functional>

namespace talmera {

class ModelDownloader {
public:
    using Status = std::function<void(const juce::String&)>;
    using Cancel = std::function<bool()>;

    // True when no model of `name`'s kind is found in `dir` or the models
    // folder: names beginning "rmvpe" are pitch models, any other name a
    // content encoder.
    static bool needs(const juce::File& dir, const juce::String& name);

    // Fetches base address + `name` into `dest`. Reports "CONNECTING...",
    // then whole percents (or whole MB without a length from the server),
    // each after `prefix`. `cancel` is asked at least every 50 ms, also while
    // the server sends nothing. False with `error` set when `dest` was not
    // replaced by a complete file of at least `minBytes` bytes; no part file
    // is left behind then.
    static bool fetchOne(const juce::String& name, const juce::File& dest, juce::int64 minBytes,
                         const juce::String& prefix, const Status& status, const Cancel& cancel,
                         juce::String& error);

    // The address the file names are appended to (ends in "/").
    static juce::String baseAddress();
    // Test seam: another base address, and a certificate file to trust for
    // it; empty texts restore the real host and the system's trust.
    static void setBaseAddressForTesting(const juce::String& address, const juce::String& authority = {});
};

}  // namespace talmera
