/*
 * Bakes a checkpoint into an ONNX model by appending serialized initializers to the skeleton's
 * template bytes. bake reads the skeleton's manifest and template, then loads only the tensors the
 * manifest names. initializerBlock checks each entry against its tensor and encodes it as a
 * GraphProto initializer. splice copies the ModelProto field by field and extends the graph
 * field's length to take the block. Protobuf merges repeated fields that are appended to a
 * message's bytes, so nothing already in the graph is re-encoded.
 */
#include "pth/Bake.h"

#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "pth/Checkpoint.h"
#include "pth/Cursor.h"
#include "pth/SkeletonContainer.h"
#include "WholeFileWriter.h"

namespace talmera::pth {
namespace {

using Bytes = std::vector<std::uint8_t>;

// TensorProto data_type FLOAT in the ONNX schema.
constexpr std::uint8_t kFloat = 1;
// ModelProto's graph field.
constexpr std::uint64_t kGraphField = 7;
constexpr std::uint64_t kLengthDelimited = 2;
constexpr int kLongestVarint = 10;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Base-128 little-endian, with the high bit marking that more bytes follow; 300 is written as 0xAC
// 0x02.
void putVarint(Bytes& bytes, std::uint64_t value) {
    while (value >= 128) {
        bytes.push_back(static_cast<std::uint8_t>(value % 128 + 128));
        value /= 128;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
}

std::size_t varintSize(std::uint64_t value) {
    std::size_t size = 1;
    for (; value >= 128; value /= 128) ++size;
    return size;
}

// The key is a single byte because every field number written here is below 16.
std::size_t delimitedSize(std::size_t payload) { return 1 + varintSize(payload) + payload; }

void putDelimited(Bytes& bytes, std::uint8_t key, const std::uint8_t* data, std::size_t size) {
    bytes.push_back(key);
    putVarint(bytes, size);
    bytes.insert(bytes.end(), data, data + size);
}

// Appends one initializer (GraphProto field 5) holding a TensorProto: packed
// dims (field 1), data_type FLOAT (2), name (8), raw_data (9) as little-endian
// float32. Sizes are worked out first so the tensor's values are copied once.
void putInitializer(Bytes& block, const Tensor& tensor, const std::string& onnxName) {
    Bytes dims;
    // Dimensions are never negative here, because the checkpoint reader rejects negative ones
    // before they reach this point.
    for (const std::int64_t d : tensor.shape) putVarint(dims, static_cast<std::uint64_t>(d));
    const std::size_t dataSize = tensor.data.size() * sizeof(float);
    // The constant 2 covers the data_type key (0x10) and its value. The dims field is left out for
    // a scalar, matching the write below.
    const std::size_t protoSize = (tensor.shape.empty() ? 0 : delimitedSize(dims.size())) + 2 +
                                  delimitedSize(onnxName.size()) + delimitedSize(dataSize);
    // 0x2A is field 5 with wire type 2; the other keys follow the same scheme: 0x0A is field 1,
    // 0x42 is field 8 and 0x4A is field 9.
    block.push_back(0x2A);
    putVarint(block, protoSize);
    if (!tensor.shape.empty()) putDelimited(block, 0x0A, dims.data(), dims.size());
    block.push_back(0x10);
    block.push_back(kFloat);
    putDelimited(block, 0x42, reinterpret_cast<const std::uint8_t*>(onnxName.data()), onnxName.size());
    // Floats in memory are little-endian on every target this builds for.
    putDelimited(block, 0x4A, reinterpret_cast<const std::uint8_t*>(tensor.data.data()), dataSize);
}

// The graph's new initializers, one GraphProto field 5 per manifest entry, in
// manifest order; the first entry the checkpoint does not fit fails.
Bytes initializerBlock(const std::vector<ManifestEntry>& manifest, const Checkpoint& checkpoint) {
    // If the checkpoint repeats a name, emplace keeps the first tensor with that name.
    std::unordered_map<std::string, const Tensor*> byName;
    for (const Tensor& tensor : checkpoint.tensors) byName.emplace(tensor.name, &tensor);

    Bytes block;
    for (const ManifestEntry& entry : manifest) {
        const auto found = byName.find(entry.checkpointKey);
        if (found == byName.end())
            fail("checkpoint is missing tensor '" + entry.checkpointKey + "' required by the skeleton (wrong config?)");
        const Tensor& tensor = *found->second;
        if (entry.dtype != kFloat) fail("skeleton expects non-float tensor " + entry.onnxName);
        if (tensor.shape.size() != entry.dims.size()) fail("rank mismatch on " + entry.checkpointKey);
        // A manifest dimension of -1 accepts any size.
        for (std::size_t i = 0; i < entry.dims.size(); ++i)
            if (entry.dims[i] != -1 && entry.dims[i] != tensor.shape[i])
                fail("shape mismatch on " + entry.checkpointKey + " (model does not fit this skeleton)");
        putInitializer(block, tensor, entry.onnxName);
    }
    return block;
}

// A protobuf base-128 number of at most ten bytes.
std::uint64_t readVarint(Cursor& in) {
    // A varint longer than ten bytes, or one cut off by the end of input, throws.
    std::uint64_t value = 0;
    for (int i = 0; i < kLongestVarint && in.remaining() > 0; ++i) {
        const std::uint8_t byte = in.u8();
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (byte < 0x80) return value;
    }
    fail("corrupt protobuf varint");
}

// Copies the template's top-level fields in order, the graph with the
// initializer block appended to its own bytes.
Bytes splice(const Bytes& model, const Bytes& block) {
    Bytes out;
    out.reserve(model.size() + block.size() + 16);
    Cursor in(model.data(), model.size(), "corrupt protobuf");
    bool sawGraph = false;
    while (in.remaining() > 0) {
        const std::size_t start = in.position();
        const std::uint64_t key = readVarint(in);
        // The low three bits of the key give the wire type and the rest give the field number.
        const std::uint64_t number = static_cast<std::uint32_t>(key / 8);
        const std::uint64_t wire = key % 8;
        if (number == kGraphField && wire == kLengthDelimited) {
            const std::uint64_t length = readVarint(in);
            if (length > in.remaining()) fail("corrupt skeleton model (graph length)");
            const std::size_t graph = in.position();
            in.skip(static_cast<std::size_t>(length));
            out.push_back(0x3A);
            // The graph keeps its original bytes and grows by the block. A template with several
            // graph fields gets the block appended to each of them.
            putVarint(out, length + block.size());
            out.insert(out.end(), model.begin() + static_cast<std::ptrdiff_t>(graph),
                       model.begin() + static_cast<std::ptrdiff_t>(graph + length));
            out.insert(out.end(), block.begin(), block.end());
            sawGraph = true;
            continue;
        }
        // Other fields are parsed only to find where they end, then copied byte for byte. Wire
        // types 3 and 4 make the bake fail.
        switch (wire) {
            case 0: readVarint(in); break;
            case 1: in.skip(8); break;
            case 2: in.skipItems(readVarint(in), 1); break;
            case 5: in.skip(4); break;
            default: fail("unsupported protobuf wire type");
        }
        out.insert(out.end(), model.begin() + static_cast<std::ptrdiff_t>(start),
                   model.begin() + static_cast<std::ptrdiff_t>(in.position()));
    }
    if (!sawGraph) fail("skeleton model has no graph field");
    return out;
}

}  // namespace

void bake(const std::string& checkpointPath, const std::string& skeletonPath, const std::string& outPath) {
    const Container skeleton = readContainer(skeletonPath, false);
    // Only what the skeleton names: other entries may alias large storages.
    std::unordered_set<std::string> named;
    for (const ManifestEntry& entry : skeleton.entries) named.insert(entry.checkpointKey);
    // The checkpoint materializes only the tensors the manifest names; other tensors in the state
    // dict keep their shape but get no data.
    const Checkpoint checkpoint(checkpointPath, named);
    const Bytes block = initializerBlock(skeleton.entries, checkpoint);
    const Bytes model = splice(skeleton.model, block);

    WholeFileWriter file(outPath);
    file.write(model.data(), model.size());
    file.commit();
}

}  // namespace talmera::pth
