#pragma once
// Mono WAV files of the engine: the input of a conversion is read from any
// file of the WAVE family or AIFF, mixed to mono; the output is written as a
// 32-bit float mono RIFF WAVE file with the canonical 44-byte header and
// nothing else, which the plug-in reads back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talmera {

// Reads every frame, averaging its channels in single precision (each sample
// scaled by 1 / channels, summed in channel order), into `out`, and the file's
// sample rate into `rate`. False, with `out` and `rate` untouched, when the
// file cannot be opened or decoded, is not a regular file, or states no
// channels or no sample rate.
bool loadWavMono(const std::string& path, std::vector<float>& out, double& rate);

// Creates or replaces the file, whole or not at all: the samples go to a
// temporary file beside it that replaces it once complete. False when a write
// fails, when something other than a regular file holds the name, or, before
// anything is written, when the header cannot hold the signal (see
// floatWavHeader); the file at `path` is then as it was.
bool saveWavMono(const std::string& path, const std::vector<float>& samples, double rate);

// The 44-byte header for `samples` mono 32-bit float samples at `rate`
// truncated toward zero. None when the rate is not finite or truncates to
// below 1 or above 2^32 - 1, or when a size field would not hold its value.
std::optional<std::array<unsigned char, 44>> floatWavHeader(std::uint64_t samples, double rate);

}  // namespace talmera
