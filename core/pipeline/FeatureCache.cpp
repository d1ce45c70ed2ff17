/*
 * Memoizes per-window analysis features and retrieved matrices under 64-bit FNV keys, with one
 * mutex guarding both maps and their shared byte total. A key folds together the samples' raw
 * bytes, the rate, the conditioning flag and an identity of the content and pitch model files.
 */
#include "pipeline/FeatureCache.h"

#include "FileStamp.h"
#include "Fnv.h"

namespace talmera {

std::uint64_t FeatureCache::windowKey(std::span<const float> samples, double rate, bool conditioned,
                                      std::uint64_t analysisModelsId) {
    std::uint64_t hash = fnv1a(samples.data(), samples.size_bytes());
    hash = fnv1aValue(rate, hash);
    hash = fnv1aValue(static_cast<std::uint8_t>(conditioned), hash);
    return fnv1aValue(analysisModelsId, hash);
}

std::uint64_t FeatureCache::analysisModelsId(const std::string& contentModelPath, const std::string& pitchModelPath) {
    return filesIdentity({contentModelPath, pitchModelPath});
}

std::optional<FeatureCache::WindowFeatures> FeatureCache::findWindow(std::uint64_t key, std::int64_t samples) const {
    std::lock_guard lock(mutex_);
    const auto it = features_.find(key);
    // A hit also needs the stored sample count to match, so an equal key from a window of another
    // length counts as a miss.
    if (it == features_.end() || it->second.samples != samples) return std::nullopt;
    return it->second;
}

void FeatureCache::storeWindow(std::uint64_t key, WindowFeatures entry) {
    // Counted at 4 bytes per float, covering both features and f0. Keys and map overhead are not
    // counted.
    const std::uint64_t bytes = 4 * (entry.features.size() + entry.f0.size());
    std::lock_guard lock(mutex_);
    makeRoom(bytes);
    features_.insert_or_assign(key, std::move(entry));
}

std::optional<std::vector<float>> FeatureCache::findRetrieved(std::uint64_t key, std::size_t values) const {
    std::lock_guard lock(mutex_);
    const auto it = retrieved_.find(key);
    if (it == retrieved_.end() || it->second.size() != values) return std::nullopt;
    return it->second;
}

void FeatureCache::storeRetrieved(std::uint64_t key, std::vector<float> matrix) {
    const std::uint64_t bytes = 4 * matrix.size();
    std::lock_guard lock(mutex_);
    makeRoom(bytes);
    retrieved_.insert_or_assign(key, std::move(matrix));
}

void FeatureCache::makeRoom(std::uint64_t bytes) {
    // Eviction is all or nothing. When an entry would push the total past kLimitBytes, both maps
    // are emptied and the total restarts at this entry's own size.
    if (totalBytes_ + bytes > kLimitBytes) {
        features_.clear();
        retrieved_.clear();
        totalBytes_ = 0;
    }
    totalBytes_ += bytes;
}

std::uint64_t FeatureCache::totalBytes() const {
    std::lock_guard lock(mutex_);
    return totalBytes_;
}

std::size_t FeatureCache::windowCount() const {
    std::lock_guard lock(mutex_);
    return features_.size();
}

std::size_t FeatureCache::retrievedCount() const {
    std::lock_guard lock(mutex_);
    return retrieved_.size();
}

}  // namespace talmera
