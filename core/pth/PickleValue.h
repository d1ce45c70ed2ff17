#pragma once
// The plain values a checkpoint's pickle stream describes, with tensors held
// only as references to their storage.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace talmera::pth {

// Where a tensor's elements lie: storage "data/" + key in the checkpoint's folder.
struct TensorRef {
    std::string key;
    std::string dtype;  // "float32", "float16", "float64", "int64", "int32", "int16", "int8", "uint8", "bool", "bfloat16"
    std::int64_t elementSize = 0;
    std::int64_t storageSize = 0;    // elements, as the checkpoint declares them
    std::int64_t storageOffset = 0;  // first element within the storage
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> stride;
};

// One value; always held by shared pointer, so one value may be reached from
// several places and a change through one reference shows through all.
struct Value {
    enum class Kind : std::int32_t { None, Bool, Int, Float, String, Bytes, List, Tuple, Dict, TensorRef, Global, Mark };

    Kind kind = Kind::None;
    bool boolean = false;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string text;  // String, Bytes, Global ("module.name")
    std::vector<std::shared_ptr<Value>> items;
    std::vector<std::pair<std::shared_ptr<Value>, std::shared_ptr<Value>>> pairs;  // insertion order, repeats kept
    pth::TensorRef tensor;

    Value() = default;
    explicit Value(Kind k) : kind(k) {}
    // Releases the values below without recursion, however deep they nest.
    ~Value();
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // The value of the first pair whose key is a String equal to key, or null.
    std::shared_ptr<Value> get(const std::string& key) const;

    // "null", "true"/"false", decimal, fixed with six decimals, the text, or
    // "<" + kind number + ">" for any other kind.
    std::string asString() const;

    // Bool, Int, Float (truncated toward zero; "pickle value is not an int"
    // when outside the 64-bit range) or the integer at the start of a String.
    std::int64_t asInt() const;

    // Int or Float; "pickle value is not a float" otherwise.
    double asFloat() const;
};

using ValuePtr = std::shared_ptr<Value>;

}  // namespace talmera::pth
