#pragma once
// A PyTorch voice checkpoint (.pth) read through the stored zip reader and the
// restricted pickle machine: the metadata that decides which synthesizer fits
// and the "weight" state dictionary as float32 tensors. Built and used on the
// caller's thread; complete when the constructor returns.

#include "pth/PickleValue.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace talmera::pth {

class ZipFile;

struct Tensor {
    std::string name;                 // state-dictionary key, e.g. "enc_p.emb_phone.weight"
    std::string dtype;                // stored element type ("float16", "float32" ...)
    std::vector<std::int64_t> shape;  // outermost first
    std::vector<float> data;          // row-major float32; empty when read for metadata only
};

class Checkpoint {
public:
    // Reads the file; with metaOnly every tensor gets its name, dtype and shape
    // but no data, and no tensor bytes are touched. Throws std::runtime_error
    // with the zip reader's, the pickle machine's or the checkpoint's own
    // texts ("not a torch checkpoint (no data.pkl): " + path ...).
    Checkpoint(const std::string& path, bool metaOnly);
    // Reads the data of the first tensor of each name in `withData` only;
    // every other tensor as with metaOnly. Entries that share one storage
    // thus cost memory only when they are asked for.
    Checkpoint(const std::string& path, const std::unordered_set<std::string>& withData);
    // Reads the checkpoint from an archive already opened (a summary opens
    // it by ranges); path names it in messages.
    Checkpoint(const ZipFile& zip, const std::string& path, bool metaOnly);

    std::string version;          // root "version" as text; empty when absent
    std::string sr;               // sample-rate label such as "40k"; empty when unknown
    std::int32_t sampleRate = 0;  // Hz; 0 when unknown
    bool f0 = true;               // pitch-guided; true when the key is absent
    std::string info;             // root "info" as text
    ValuePtr config;              // root "config" as stored; null when absent
    std::vector<Tensor> tensors;  // state-dictionary order, repeated names kept

    // The first tensor of that name, or null.
    const Tensor* find(const std::string& name) const;

    // Sum over the tensors of their element counts (a scalar counts 1).
    std::int64_t totalParams() const;

    // Last dimension of the first "enc_p.emb_phone.weight" when it has exactly
    // two dimensions, else 0 (256 marks a version-1 model, 768 a version-2 one).
    std::int64_t embeddingDim() const;

    // Compact text of config ("[32,40000]"), "null" when there is none.
    std::string configString() const;

private:
    // Called once per tensor in state-dictionary order: whether to read its data.
    using WantsData = std::function<bool(const std::string& name)>;
    Checkpoint(const std::string& path, const WantsData& wantsData);

    void read(const ZipFile& zip, const std::string& path, const WantsData& wantsData);
    void readMetadata(const Value& root);
    void materialize(const ZipFile& zip, const std::string& prefix, const Value& stateDict, const WantsData& wantsData);
};

}  // namespace talmera::pth
