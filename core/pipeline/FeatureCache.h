#pragma once
// Analysis of converted windows (16 kHz content features and the repaired
// pitch track), kept so that a window converted again with another voice,
// transposition, index amount or protection is not analysed again; plus the
// index-averaged feature matrices per window and index bank.
//
// One cache per engine process and one per plug-in instance, shared by all
// pipelines of that owner and by their conversion workers: every member is
// safe to call from any thread. The mutex is held only for one lookup or one
// insertion.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <unordered_map>
#include <vector>

namespace talmera {

class FeatureCache {
public:
    struct WindowFeatures {
        std::int64_t samples = 0;      // window length at its input rate, checked on lookup
        std::int64_t frames = 0;       // T content frames, one per 20 ms
        std::int64_t dim = 0;          // D feature width
        std::int64_t synthFrames = 0;  // N = min(K / 160, 2 T), one per 10 ms
        std::vector<float> features;   // T x D, row-major, as the encoder made them
        std::vector<float> f0;         // N values in Hz (0 unvoiced), repaired, not transposed
    };

    static constexpr std::uint64_t kLimitBytes = 268435456;  // 256 MiB of feature data

    // Key of one window: its samples' bytes, the input rate's eight bytes and
    // the conversion path, then the identity of the content encoder and pitch
    // model that analysed it (see analysisModelsId), so that one model's
    // analysis is never handed to another.
    static std::uint64_t windowKey(std::span<const float> samples, double rate, bool conditioned,
                                   std::uint64_t analysisModelsId);

    // Identity of the analysis models: their paths, sizes and modification times.
    static std::uint64_t analysisModelsId(const std::string& contentModelPath, const std::string& pitchModelPath);

    // A hit needs an entry whose sample count equals the window's.
    std::optional<WindowFeatures> findWindow(std::uint64_t key, std::int64_t samples) const;
    void storeWindow(std::uint64_t key, WindowFeatures entry);

    // A hit needs a stored matrix of exactly `values` floats (T x D).
    std::optional<std::vector<float>> findRetrieved(std::uint64_t key, std::size_t values) const;
    void storeRetrieved(std::uint64_t key, std::vector<float> matrix);

    std::uint64_t totalBytes() const;
    std::size_t windowCount() const;
    std::size_t retrievedCount() const;

private:
    // Empties both maps when the new bytes would pass the limit, then counts them.
    void makeRoom(std::uint64_t bytes);

    mutable std::mutex mutex_;  // guards everything below
    std::unordered_map<std::uint64_t, WindowFeatures> features_;
    std::unordered_map<std::uint64_t, std::vector<float>> retrieved_;
    std::uint64_t totalBytes_ = 0;  // stored since the last emptying; replaced entries stay counted
};

}  // namespace talmera
