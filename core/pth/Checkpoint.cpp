/*
 * Reads a PyTorch zip checkpoint into named float tensors and metadata. read locates data.pkl,
 * unpickles it, takes version, info, f0, config and the sample rate from the root dict, then
 * materializes every entry of its 'weight' dict. Each tensor's layout and bounds are checked
 * before anything is allocated from it. Its bytes are read from the zip entry data/<key> only when
 * the WantsData predicate accepts its name, and other dtypes are converted to float32. The
 * constructors differ only in that predicate: all tensors, none, or a named set. find,
 * totalParams, embeddingDim and configString summarize the result.
 */
#include "pth/Checkpoint.h"

#include "pth/ElementConvert.h"
#include "pth/LeadingNumber.h"
#include "pth/Pickle.h"
#include "pth/ZipFile.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace talmera::pth {
namespace {

using Kind = Value::Kind;

constexpr char kPickleSuffix[] = "/data.pkl";
constexpr std::size_t kPickleName = 8;  // "data.pkl"

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// A rate only when it fits the 32-bit field; anything else is unknown (0).
std::int32_t rateOrUnknown(double hz) {
    // NaN fails both comparisons and is treated as unknown; other values are truncated toward
    // zero.
    if (!(hz >= std::numeric_limits<std::int32_t>::min() && hz <= std::numeric_limits<std::int32_t>::max())) return 0;
    return static_cast<std::int32_t>(hz);
}

// The division truncates: 44100 becomes "44k".
std::string kiloLabel(std::int64_t hz) { return std::to_string(hz / 1000) + "k"; }

// Element count of a tensor with non-negative dimensions; false on overflow.
bool elementCount(const std::vector<std::int64_t>& shape, std::int64_t& count) {
    // A zero dimension is checked first, so an empty tensor counts as 0 even when the other
    // dimensions would overflow.
    count = 1;
    for (const std::int64_t d : shape)
        if (d == 0) {
            count = 0;
            return true;
        }
    for (const std::int64_t d : shape)
        if (__builtin_mul_overflow(count, d, &count)) return false;
    return true;
}

// Dense row-major layout: dimensions of size 1 may carry any stride.
bool isContiguous(const TensorRef& ref) {
    std::int64_t expected = 1;
    bool representable = true;
    for (std::size_t i = ref.shape.size(); i-- > 0;) {
        if (ref.shape[i] == 1) continue;
        if (!representable || ref.stride[i] != expected) return false;
        representable = !__builtin_mul_overflow(expected, ref.shape[i], &expected);
    }
    return true;
}

std::string renderFloat(double value) {
    // Six significant digits in general notation, whatever the process locale.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

// Compact text of a value tree, walked with an explicit stack.
std::string renderValue(const Value& root) {
    struct Open {
        const Value* value;
        std::size_t next;  // item index, or twice the pair index plus one after the key
    };
    std::string out;
    std::vector<Open> open;
    // Scalars are written at once. A list, tuple or dict writes its opening bracket and is pushed,
    // and the loop writes its contents later, so deep nesting uses no recursion. Any other kind is
    // written as the string "<tensor>".
    const auto emit = [&](const Value& v) {
        switch (v.kind) {
        case Kind::None: out += "null"; break;
        case Kind::Bool: out += v.boolean ? "true" : "false"; break;
        case Kind::Int: out += std::to_string(v.integer); break;
        case Kind::Float: out += renderFloat(v.real); break;
        case Kind::String: out += '"' + v.text + '"'; break;
        case Kind::List:
        case Kind::Tuple: out += '['; open.push_back({&v, 0}); break;
        case Kind::Dict: out += '{'; open.push_back({&v, 0}); break;
        default: out += "\"<tensor>\""; break;
        }
    };
    emit(root);
    while (!open.empty()) {
        Open& current = open.back();
        const Value& v = *current.value;
        // next is advanced before emit, which may grow `open` and invalidate `current`. For a
        // dict, even steps write keys and odd steps write values: a two-pair dict takes steps 0 to
        // 3, then closes on step 4.
        const std::size_t step = current.next++;
        if (v.kind == Kind::Dict) {
            const std::size_t pair = step / 2;
            if (pair == v.pairs.size()) {
                out += '}';
                open.pop_back();
            } else if (step % 2 == 0) {
                if (pair > 0) out += ',';
                emit(*v.pairs[pair].first);
            } else {
                out += ':';
                emit(*v.pairs[pair].second);
            }
        } else if (step == v.items.size()) {
            out += ']';
            open.pop_back();
        } else {
            if (step > 0) out += ',';
            emit(*v.items[step]);
        }
    }
    return out;
}

}  // namespace

Checkpoint::Checkpoint(const std::string& path, bool metaOnly) : Checkpoint(ZipFile(path), path, metaOnly) {}

// The set is copied into the predicate, which removes each name the first time it accepts it. A
// name that appears again later in the state dict gets no data.
Checkpoint::Checkpoint(const std::string& path, const std::unordered_set<std::string>& withData)
    : Checkpoint(path, WantsData([remaining = withData](const std::string& name) mutable {
          return remaining.erase(name) > 0;
      })) {}

Checkpoint::Checkpoint(const ZipFile& zip, const std::string& path, bool metaOnly) {
    // With metaOnly set, every tensor is still checked and keeps its shape, but no data is read.
    read(zip, path, [metaOnly](const std::string&) { return !metaOnly; });
}

Checkpoint::Checkpoint(const std::string& path, const WantsData& wantsData) { read(ZipFile(path), path, wantsData); }

void Checkpoint::read(const ZipFile& zip, const std::string& path, const WantsData& wantsData) {
    const std::string pkl = zip.findBySuffix(kPickleSuffix);
    if (pkl.empty()) fail("not a torch checkpoint (no data.pkl): " + path);
    // The prefix keeps its trailing slash: "model/data.pkl" gives "model/", and tensors are then
    // read from "model/data/<key>".
    const std::string prefix = pkl.substr(0, pkl.size() - kPickleName);

    const ValuePtr root = unpickle(zip.read(pkl));
    if (root->kind != Kind::Dict) fail("checkpoint root is not a dict: " + path);
    readMetadata(*root);
    const ValuePtr weight = root->get("weight");
    if (!weight || weight->kind != Kind::Dict)
        fail("checkpoint has no 'weight' state dict (not an RVC model): " + path);
    materialize(zip, prefix, *weight, wantsData);
}

void Checkpoint::readMetadata(const Value& root) {
    if (const ValuePtr v = root.get("version")) version = v->asString();
    if (const ValuePtr v = root.get("info")) info = v->asString();
    if (const ValuePtr v = root.get("f0")) f0 = v->asInt() != 0;
    config = root.get("config");
    if (const ValuePtr v = root.get("sr")) {
        const std::string s = v->asString();
        // A rate ending in k or K is kilohertz: its leading number times 1000, rounded.
        if (!s.empty() && (s.back() == 'k' || s.back() == 'K')) {
            sr = s;
            sampleRate = rateOrUnknown(std::round(leadingReal(s) * 1000.0));
        } else {
            // Otherwise the value is whole hertz, and the label is derived from it, so 48000 gives
            // "48k". No label is set unless the rate is positive.
            sampleRate = rateOrUnknown(static_cast<double>(leadingInteger(s)));
            if (sampleRate > 0) sr = kiloLabel(sampleRate);
        }
    }
    // Files without a usable "sr" still end their config list with the rate.
    if (sampleRate == 0 && config && !config->items.empty()) {
        const Value& last = *config->items.back();
        if (last.kind == Kind::Int && last.integer >= 16000 && last.integer <= 48000) {
            sampleRate = static_cast<std::int32_t>(last.integer);
            sr = kiloLabel(last.integer);
        }
    }
}

void Checkpoint::materialize(const ZipFile& zip, const std::string& prefix, const Value& stateDict,
                             const WantsData& wantsData) {
    tensors.reserve(stateDict.pairs.size());
    for (const auto& [key, value] : stateDict.pairs) {
        if (key->kind != Kind::String) fail("state dict has a non-string key");
        if (value->kind != Kind::TensorRef) fail("state dict entry is not a tensor: " + key->text);
        const TensorRef& ref = value->tensor;
        Tensor tensor;
        tensor.name = key->text;
        tensor.dtype = ref.dtype;
        tensor.shape = ref.shape;

        // Everything the file declares is checked before anything is sized from it.
        for (const std::int64_t d : ref.shape)
            if (d < 0) fail("tensor has a negative dimension: " + tensor.name);
        if (ref.stride.size() != ref.shape.size() || !isContiguous(ref))
            fail("non-contiguous tensor not supported: " + tensor.name);
        std::int64_t count = 0;
        // Both values are known to be non-negative before the subtraction, so it cannot overflow.
        // Storage 100 at offset 40 holds at most 60 elements. Empty tensors skip this bound.
        if (!elementCount(ref.shape, count) || ref.storageOffset < 0 || ref.storageSize < 0 ||
            (count > 0 && count > ref.storageSize - ref.storageOffset))
            fail("tensor exceeds its storage: " + tensor.name);

        // Tensors with no elements, and names the predicate declines, keep an empty data vector.
        if (count > 0 && wantsData(tensor.name)) {
            const std::string entry = prefix + "data/" + ref.key;
            const std::uint64_t entryBytes = zip.entrySize(entry);
            std::int64_t first = 0;
            std::int64_t bytes = 0;
            // The byte range inside the entry is checked against the entry's size. The length is
            // compared with the bytes left after the start, so the check itself cannot wrap.
            if (__builtin_mul_overflow(ref.storageOffset, ref.elementSize, &first) ||
                __builtin_mul_overflow(count, ref.elementSize, &bytes) ||
                static_cast<std::uint64_t>(first) > entryBytes ||
                static_cast<std::uint64_t>(bytes) > entryBytes - static_cast<std::uint64_t>(first))
                fail("read past end of entry: " + entry);
            // The dtype is checked only for tensors whose data is read, and only after the bounds
            // check.
            if (!convertsToFloat(ref.dtype)) fail("unsupported tensor dtype " + ref.dtype + " in " + tensor.name);

            const auto elements = static_cast<std::size_t>(count);
            tensor.data.resize(elements);
            // float32 is read straight into the tensor; any other dtype goes through a byte buffer
            // and is converted element by element.
            if (ref.dtype == "float32") {
                zip.readInto(entry, static_cast<std::uint64_t>(first), tensor.data.data(), static_cast<std::uint64_t>(bytes));
            } else {
                std::vector<std::uint8_t> stored(static_cast<std::size_t>(bytes));
                zip.readInto(entry, static_cast<std::uint64_t>(first), stored.data(), stored.size());
                convertToFloat(ref.dtype, stored.data(), elements, tensor.data.data());
            }
        }
        tensors.push_back(std::move(tensor));
    }
}

// A linear search that returns the first tensor with the name, or null.
const Tensor* Checkpoint::find(const std::string& name) const {
    for (const Tensor& t : tensors)
        if (t.name == name) return &t;
    return nullptr;
}

// The element counts cannot overflow for shapes that were read, so only the sum can overflow; it
// then saturates at the largest int64.
std::int64_t Checkpoint::totalParams() const {
    std::int64_t total = 0;
    for (const Tensor& t : tensors) {
        std::int64_t count = 0;
        // Counts were checked against storages when read; the sum saturates.
        if (!elementCount(t.shape, count) || __builtin_add_overflow(total, count, &total))
            return std::numeric_limits<std::int64_t>::max();
    }
    return total;
}

std::int64_t Checkpoint::embeddingDim() const {
    const Tensor* t = find("enc_p.emb_phone.weight");
    // 0 when the tensor is absent or is not two-dimensional.
    return t && t->shape.size() == 2 ? t->shape[1] : 0;
}

// "null" when the checkpoint has no config entry.
std::string Checkpoint::configString() const { return config ? renderValue(*config) : "null"; }

}  // namespace talmera::pth
