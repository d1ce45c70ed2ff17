#pragma once
// The light summary of a checkpoint that model lists, matching and the engine
// use to classify a model without loading its weights.

#include <cstdint>
#include <string>

namespace talmera::pth {

struct PthInfo {
    bool ok = false;                // opened, and its metadata and tensor references passed every check
    std::string error;              // the failure text when not ok
    std::string version;
    std::string sr;
    std::int32_t sampleRate = 0;
    bool f0 = true;                 // true when nothing could be read
    std::int64_t embeddingDim = 0;  // 768 for a version-2 model, 256 for version 1, else 0
    std::int64_t tensorCount = 0;   // state-dictionary entries
};

// Reads metadata and tensor shapes only (the whole pickle is parsed and every
// tensor reference checked, no tensor bytes read). Of the file it reads only
// the zip archive's end record, directory and local headers and the pickle,
// with the checks and faults of a whole-file read. Never throws: a failure
// gives ok false with its text in error. Keeps no state: callable from any
// thread, on the caller's thread.
PthInfo inspectPth(const std::string& path);

}  // namespace talmera::pth
