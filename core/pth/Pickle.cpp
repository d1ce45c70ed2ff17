/*
 * Runs a pickle byte stream through a stack machine that builds Value trees and executes nothing.
 * Machine reads opcodes through Reader and pushes and pops shared Value pointers on its stack. It
 * records values in a sparse memo and charges one work counter for every opcode and every element
 * moved, so a single bound covers both time and memory. Globals are checked against an allow-list
 * as soon as they are named, and REDUCE turns only the tensor rebuild and OrderedDict into values.
 * Every append into a container is checked for cycles, and the value STOP returns is measured for
 * size and depth before it is handed back.
 */
#include "pth/Pickle.h"

#include "pth/Cursor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace talmera::pth {
namespace {

using Kind = Value::Kind;

// Far beyond any checkpoint's stream (a voice model needs some ten thousand
// steps), far below what would exhaust memory or time.
constexpr std::uint64_t kMaxWork = std::uint64_t{1} << 21;
// Deepest nesting checkResult accepts; a leaf counts as depth 1, so a dict holding a list of ints
// has depth 3.
constexpr std::uint64_t kMaxDepth = 100;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

struct StorageType {
    std::string_view name;
    std::string_view dtype;
    std::int64_t elementSize;
};

constexpr std::array<StorageType, 10> kStorageTypes{{
    {"torch.FloatStorage", "float32", 4},
    {"torch.HalfStorage", "float16", 2},
    {"torch.DoubleStorage", "float64", 8},
    {"torch.LongStorage", "int64", 8},
    {"torch.IntStorage", "int32", 4},
    {"torch.ShortStorage", "int16", 2},
    {"torch.CharStorage", "int8", 1},
    {"torch.ByteStorage", "uint8", 1},
    {"torch.BoolStorage", "bool", 1},
    {"torch.BFloat16Storage", "bfloat16", 2},
}};

constexpr std::string_view kRebuildTensor = "torch._utils._rebuild_tensor_v2";
constexpr std::string_view kOrderedDict = "collections.OrderedDict";

// Called as soon as GLOBAL or STACK_GLOBAL names something, so a refused name ends the stream
// before it is pushed. Storage class names pass here only so they can stand as the type inside a
// persistent id; REDUCE still refuses them.
void checkGlobal(const std::string& name) {
    if (name == kRebuildTensor || name == kOrderedDict) return;
    for (const auto& type : kStorageTypes)
        if (name == type.name) return;
    fail("checkpoint references a type Talmera does not allow: " + name + " (not a plain RVC state dict)");
}

// The stream goes through the bounded cursor every model format shares;
// pickles add newline-ended text and big-endian floats.
class Reader : public Cursor {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes)
        : Cursor(bytes.data(), bytes.size(), "pickle: unexpected end") {}

    bool atEnd() const { return remaining() == 0; }

    std::uint64_t big64() {
        const std::uint8_t* at = take(8);
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = (value << 8) | at[i];
        return value;
    }

    // Text up to the next newline; the newline is consumed but not returned, so GLOBAL's two lines
    // come out as module and name.
    std::string line() {
        const std::uint8_t* first = rest();
        const std::uint8_t* newline = std::find(first, first + remaining(), std::uint8_t{'\n'});
        std::string text = str(static_cast<std::size_t>(newline - first));
        skip(1);
        return text;
    }
};

class Machine {
public:
    explicit Machine(const std::vector<std::uint8_t>& bytes) : reader(bytes) {}

    // Each opcode costs one unit of work before it is read. STOP pops the top value as the result;
    // anything left below it goes with the machine.
    ValuePtr run() {
        for (;;) {
            if (reader.atEnd()) fail("pickle: unexpected end");
            charge(1);
            const std::uint8_t op = reader.u8();
            if (op == 0x2E) {  // STOP
                ValuePtr result = popV();
                checkResult(*result);
                return result;
            }
            step(op);
        }
    }

private:
    // The one budget shared by opcodes, moved elements, cycle walks and shape conversions; passing
    // kMaxWork at any of them ends the stream.
    void charge(std::uint64_t units) {
        work += units;
        if (work > kMaxWork) fail("pickle: stream too large");
    }

    ValuePtr popV() {
        if (stack.empty()) fail("pickle: stack underflow");
        ValuePtr v = std::move(stack.back());
        stack.pop_back();
        return v;
    }

    const ValuePtr& topPtr() const {
        if (stack.empty()) fail("pickle: stack underflow");
        return stack.back();
    }

    Value& top() const { return *topPtr(); }

    void push(ValuePtr v) { stack.push_back(std::move(v)); }

    ValuePtr& pushNew(Kind kind) {
        stack.push_back(std::make_shared<Value>(kind));
        return stack.back();
    }

    void pushInt(std::int64_t n) { pushNew(Kind::Int)->integer = n; }

    void pushStr(std::string text, Kind kind = Kind::String) { pushNew(kind)->text = std::move(text); }

    // Takes n bytes as little-endian two's complement and sign-extends when shorter than eight.
    // For LONG1 with byte 0xFF: bits is 0xFF, bit 7 is set, every higher byte is filled, and the
    // result is -1. n = 0 skips the extension.
    void pushLong(std::uint64_t n) {
        if (n > 8) fail("pickle: LONG too large");
        std::uint64_t bits = reader.little(n);
        if (n > 0 && n < 8 && (bits >> (8 * n - 1)) & 1) bits |= ~std::uint64_t{0} << (8 * n);
        pushInt(static_cast<std::int64_t>(bits));
    }

    // Moves the top n values into a new tuple, lowest first: with a then b on top, TUPLE2 leaves
    // (a, b).
    void tupleN(std::size_t n) {
        if (stack.size() < n) fail("pickle: stack underflow");
        auto tuple = std::make_shared<Value>(Kind::Tuple);
        tuple->items.assign(std::make_move_iterator(stack.end() - static_cast<std::ptrdiff_t>(n)),
                            std::make_move_iterator(stack.end()));
        stack.resize(stack.size() - n);
        push(std::move(tuple));
    }

    // Takes everything above the nearest Mark in stack order and removes the Mark with it;
    // charging per element keeps huge APPENDS and SETITEMS batches within the budget.
    std::vector<ValuePtr> popToMark() {
        auto mark = std::find_if(stack.rbegin(), stack.rend(), [](const ValuePtr& v) { return v->kind == Kind::Mark; });
        if (mark == stack.rend()) fail("pickle: stack underflow");
        const auto first = mark.base();  // just above the mark
        charge(static_cast<std::uint64_t>(stack.end() - first));
        std::vector<ValuePtr> values(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
        stack.erase(first - 1, stack.end());
        return values;
    }

    void memo(std::uint64_t index) {
        // Sparse, so a huge index costs one slot, not gigabytes.
        memoTable[index] = topPtr();
        memoSize = std::max(memoSize, index + 1);
    }

    // Pushes the stored pointer itself, so a memoized list appended to later shows the change
    // everywhere it was fetched.
    void pushMemo(std::uint64_t index) {
        const auto found = memoTable.find(index);
        if (found == memoTable.end()) fail("pickle: bad memo ref");
        push(found->second);
    }

    // Refuses to make child part of container when container is reachable
    // from child: such a cycle would never be released and never end a walk.
    void guardCycle(const Value& container, const Value& child) {
        if (&child == &container) fail("pickle: value refers to itself");
        // A child with no items or pairs reaches nothing, so the identity test above is all it
        // needs.
        if (child.items.empty() && child.pairs.empty()) return;
        std::vector<const Value*> todo{&child};
        std::unordered_set<const Value*> seen{&child};
        const auto visit = [&](const ValuePtr& v) {
            if (v.get() == &container) fail("pickle: value refers to itself");
            if (seen.insert(v.get()).second) todo.push_back(v.get());
        };
        // Depth-first walk over everything child reaches, each Value visited once through seen;
        // meeting container means the append would close a loop. Charging per node and edge bounds
        // repeated walks over large shared subtrees.
        while (!todo.empty()) {
            const Value* v = todo.back();
            todo.pop_back();
            charge(1 + v->items.size() + v->pairs.size());
            for (const auto& item : v->items) visit(item);
            for (const auto& [key, value] : v->pairs) {
                visit(key);
                visit(value);
            }
        }
    }

    void appendItem(Value& container, ValuePtr item) {
        guardCycle(container, *item);
        container.items.push_back(std::move(item));
    }

    void appendPair(Value& container, ValuePtr key, ValuePtr value) {
        guardCycle(container, *key);
        guardCycle(container, *value);
        container.pairs.emplace_back(std::move(key), std::move(value));
    }

    // Every walk of the result (rendering, lookups) is bounded by its nesting
    // and by its size with shared values counted each time they are reached.
    void checkResult(const Value& result) {
        struct Extent {
            std::uint64_t size;
            std::uint64_t depth;
        };
        std::unordered_map<const Value*, Extent> known;
        // Iterative post-order walk: a Value is first met with childrenDone false, its unmeasured
        // children are pushed above it, and it is measured only when met again after all of them
        // are known.
        std::vector<std::pair<const Value*, bool>> todo{{&result, false}};
        const auto children = [](const Value& v, auto&& each) {
            for (const auto& item : v.items) each(*item);
            for (const auto& [key, value] : v.pairs) {
                each(*key);
                each(*value);
            }
        };
        while (!todo.empty()) {
            auto [v, childrenDone] = todo.back();
            if (known.count(v)) {
                todo.pop_back();
                continue;
            }
            if (!childrenDone) {
                todo.back().second = true;
                children(*v, [&](const Value& c) {
                    if (!known.count(&c)) todo.emplace_back(&c, false);
                });
                continue;
            }
            todo.pop_back();
            Extent extent{1, 1};
            children(*v, [&](const Value& c) {
                const Extent& e = known.at(&c);
                // Size sums the children's sizes, so a shared value counts once per parent: a list
                // holding the same three-element dict twice has size 1 + 3 + 3 = 7. Clamping at
                // kMaxWork + 1 keeps the sum from overflowing while still failing below.
                extent.size = std::min(extent.size + e.size, kMaxWork + 1);
                extent.depth = std::max(extent.depth, e.depth + 1);
            });
            if (extent.depth > kMaxDepth) fail("pickle: nesting too deep");
            if (extent.size > kMaxWork) fail("pickle: stream too large");
            known.emplace(v, extent);
        }
    }

    // BINPERSID pops a tuple whose items are "storage", the storage class name, the key under
    // data/, and at index 4 the element count. It pushes a TensorRef whose dtype and element size
    // come from kStorageTypes; REDUCE adds offset, shape and stride.
    void persistentId() {
        const ValuePtr id = popV();
        if (id->kind != Kind::Tuple || id->items.size() < 5 || id->items[0]->kind != Kind::String ||
            id->items[0]->text != "storage")
            fail("pickle: unsupported persistent id");
        const std::string& typeName = id->items[1]->text;
        const auto type = std::find_if(kStorageTypes.begin(), kStorageTypes.end(),
                                       [&](const StorageType& t) { return t.name == typeName; });
        if (type == kStorageTypes.end()) fail("unsupported tensor storage type: " + typeName);
        TensorRef ref;
        ref.key = id->items[2]->text;
        ref.dtype = type->dtype;
        ref.elementSize = type->elementSize;
        ref.storageSize = id->items[4]->asInt();
        pushNew(Kind::TensorRef)->tensor = std::move(ref);
    }

    // Each item goes through asInt, so Bool, Float and numeric String items are accepted as
    // dimensions; the cost is charged by length.
    std::vector<std::int64_t> intsOf(const Value& list) {
        charge(list.items.size());
        std::vector<std::int64_t> result;
        result.reserve(list.items.size());
        for (const auto& item : list.items) result.push_back(item->asInt());
        return result;
    }

    // Only two calls are understood. The tensor rebuild copies the TensorRef in its first argument
    // and adds offset, shape and stride from the next three, requiring at least six arguments.
    // OrderedDict yields an empty Dict whatever its arguments, filled afterwards by SETITEMS or
    // BUILD.
    void reduce() {
        const ValuePtr args = popV();
        const ValuePtr callable = popV();
        if (callable->kind != Kind::Global) fail("pickle: REDUCE on non-global");
        if (callable->text == kRebuildTensor) {
            if (args->items.size() < 6 || args->items[0]->kind != Kind::TensorRef)
                fail("pickle: bad _rebuild_tensor_v2 args");
            auto& result = pushNew(Kind::TensorRef);
            result->tensor = args->items[0]->tensor;
            result->tensor.storageOffset = args->items[1]->asInt();
            result->tensor.shape = intsOf(*args->items[2]);
            result->tensor.stride = intsOf(*args->items[3]);
        } else if (callable->text == kOrderedDict) {
            pushNew(Kind::Dict);
        } else {
            fail("pickle: REDUCE on disallowed global " + callable->text);
        }
    }

    // Only dict state on a dict target is merged, pair by pair and with the cycle check. Any other
    // combination consumes the state without effect and leaves the target on the stack.
    void build() {
        const ValuePtr state = popV();
        Value& target = top();
        if (state->kind != Kind::Dict || target.kind != Kind::Dict) return;
        const auto copies = state->pairs;  // the state may be the target itself
        charge(copies.size());
        for (const auto& [key, value] : copies) appendPair(target, key, value);
    }

    void global(std::string name) {
        checkGlobal(name);
        pushStr(std::move(name), Kind::Global);
    }

    void step(std::uint8_t op) {
        switch (op) {
        case 0x28: pushNew(Kind::Mark); break;                          // MARK
        case 0x29: pushNew(Kind::Tuple); break;                         // EMPTY_TUPLE
        case 0x30: popV(); break;                                       // POP
        case 0x32: push(topPtr()); break;                               // DUP
        case 0x42: pushStr(reader.str(reader.little(4)), Kind::Bytes); break;  // BINBYTES
        case 0x43: pushStr(reader.str(reader.u8()), Kind::Bytes); break;      // SHORT_BINBYTES
        case 0x47: pushNew(Kind::Float)->real = std::bit_cast<double>(reader.big64()); break;  // BINFLOAT
        // BININT is signed 32-bit; BININT1 and BININT2 are unsigned and are widened without sign.
        case 0x4A: pushInt(static_cast<std::int32_t>(reader.little(4))); break;  // BININT
        case 0x4B: pushInt(reader.u8()); break;                                  // BININT1
        case 0x4D: pushInt(static_cast<std::int64_t>(reader.little(2))); break;  // BININT2
        case 0x4E: pushNew(Kind::None); break;                                   // NONE
        case 0x51: persistentId(); break;                                        // BINPERSID
        case 0x52: reduce(); break;                                              // REDUCE
        case 0x54:                                                               // BINSTRING
        case 0x58: pushStr(reader.str(reader.little(4))); break;                 // BINUNICODE
        case 0x55:                                                               // SHORT_BINSTRING
        case 0x8C: pushStr(reader.str(reader.u8())); break;                      // SHORT_BINUNICODE
        case 0x8D: pushStr(reader.str(reader.u64())); break;                     // BINUNICODE8
        case 0x5D: pushNew(Kind::List); break;                                   // EMPTY_LIST
        case 0x7D: pushNew(Kind::Dict); break;                                   // EMPTY_DICT
        case 0x61: {                                                             // APPEND
            ValuePtr v = popV();
            appendItem(top(), std::move(v));
            break;
        }
        case 0x65: {  // APPENDS
            std::vector<ValuePtr> values = popToMark();
            Value& target = top();
            for (auto& v : values) appendItem(target, std::move(v));
            break;
        }
        case 0x73: {  // SETITEM
            ValuePtr value = popV();
            ValuePtr key = popV();
            appendPair(top(), std::move(key), std::move(value));
            break;
        }
        case 0x75: {  // SETITEMS
            std::vector<ValuePtr> values = popToMark();
            Value& target = top();
            // Keys and values alternate above the mark: values[0] is a key and values[1] its
            // value.
            for (std::size_t i = 0; i + 1 < values.size(); i += 2)
                appendPair(target, std::move(values[i]), std::move(values[i + 1]));
            break;
        }
        case 0x62: build(); break;  // BUILD
        case 0x63: {                // GLOBAL
            std::string module = reader.line();
            // The module line must be read before the name; separate statements fix that order,
            // which operands of + alone would not.
            global(module + "." + reader.line());
            break;
        }
        case 0x93: {  // STACK_GLOBAL
            const ValuePtr name = popV();
            const ValuePtr module = popV();
            global(module->text + "." + name->text);
            break;
        }
        case 0x68: pushMemo(reader.u8()); break;        // BINGET
        case 0x6A: pushMemo(reader.little(4)); break;   // LONG_BINGET
        case 0x71: memo(reader.u8()); break;            // BINPUT
        case 0x72: memo(reader.little(4)); break;       // LONG_BINPUT
        // MEMOIZE stores at one past the highest index used so far: after BINPUT 5 it stores at 6.
        case 0x94: memo(memoSize); break;               // MEMOIZE
        case 0x74: {                                    // TUPLE
            auto tuple = std::make_shared<Value>(Kind::Tuple);
            tuple->items = popToMark();
            push(std::move(tuple));
            break;
        }
        case 0x85: tupleN(1); break;            // TUPLE1
        case 0x86: tupleN(2); break;            // TUPLE2
        case 0x87: tupleN(3); break;            // TUPLE3
        case 0x88: pushNew(Kind::Bool)->boolean = true; break;   // NEWTRUE
        case 0x89: pushNew(Kind::Bool)->boolean = false; break;  // NEWFALSE
        case 0x8A: pushLong(reader.u8()); break;                 // LONG1
        case 0x8B: pushLong(reader.little(4)); break;            // LONG4
        // PROTO's version and FRAME's length are read and ignored; every opcode is handled the
        // same under each protocol.
        case 0x80: reader.u8(); break;                           // PROTO
        case 0x95: reader.u64(); break;                          // FRAME
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            fail(std::string("pickle: unsupported opcode 0x") + kHex[op >> 4] + kHex[op & 15]);
        }
        }
    }

    Reader reader;
    std::vector<ValuePtr> stack;
    std::unordered_map<std::uint64_t, ValuePtr> memoTable;
    std::uint64_t memoSize = 0;  // one past the highest index stored
    std::uint64_t work = 0;
};

}  // namespace

// A fresh Machine per call, so no stack, memo or budget carries over between streams.
ValuePtr unpickle(const std::vector<std::uint8_t>& bytes) {
    Machine machine(bytes);
    return machine.run();
}

}  // namespace talmera::pth
