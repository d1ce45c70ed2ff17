/*
 * Tests unpickle by building pickle streams byte by byte with the Stream helper, then checking
 * either the resulting Value tree or the exact error text. Each Stream method appends one opcode
 * with its operands and returns the stream, so a test chains calls in the order the unpickler
 * reads them. Most streams end with stop(); those that don't test the end of input. The cases
 * cover integer widths, big-endian floats, memo sharing, dict merging, tensor references and Value
 * conversions. They also cover the refusal of disallowed globals, cycles, deep nesting and
 * exponential growth.
 */
#include "pth/Pickle.h"

#include "LittleEndianBytes.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace talmera::pth {
namespace {

using Kind = Value::Kind;

// Writes a pickle stream opcode by opcode.
struct Stream {
    // This is the stream so far, and unpickle reads this vector as it stands.
    std::vector<std::uint8_t> bytes;

    Stream& op(int code) {
        bytes.push_back(static_cast<std::uint8_t>(code));
        return *this;
    }
    Stream& le(std::uint64_t value, int width) {
        test::appendLittle(bytes, value, width);
        return *this;
    }
    Stream& raw(const std::string& text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    Stream& str(const std::string& text) { return op(0x8C).le(text.size(), 1).raw(text); }     // SHORT_BINUNICODE
    Stream& int1(int v) { return op(0x4B).le(static_cast<std::uint64_t>(v), 1); }               // BININT1
    // The module and the name each end in a newline, and a stream missing the second newline fails
    // as an unexpected end.
    Stream& global(const std::string& module, const std::string& name) { return op('c').raw(module + "\n" + name + "\n"); }
    Stream& put(std::uint32_t index) { return op(0x72).le(index, 4); }                         // LONG_BINPUT
    Stream& get(std::uint32_t index) { return op(0x6A).le(index, 4); }                         // LONG_BINGET
    Stream& stop() { return op('.'); }
    // Appends part the given number of times, for streams whose size or nesting grows with a
    // count.
    Stream& repeat(int times, const std::function<void(Stream&)>& part) {
        for (int i = 0; i < times; ++i) part(*this);
        return *this;
    }
    // ("storage", <type global>, key, "cpu", elements) as a persistent id.
    Stream& storage(const std::string& type, const std::string& key, int elements) {
        // The element count is a single byte here, so these storages hold at most 255 elements;
        // the tuple is closed before the final opcode turns it into a persistent id.
        op('(').str("storage").global("torch", type).str(key).str("cpu").int1(elements).op('t');
        return op('Q');
    }
};

// unpickle throws on malformed or refused input, so a success test that hits a throw fails.
ValuePtr parse(const Stream& s) { return unpickle(s.bytes); }

// Returns the exception text so that tests can compare exact error messages.
std::string errorOf(const Stream& s) {
    return test::thrownText([&] { unpickle(s.bytes); });
}

// Takes the stream by value, so appending STOP leaves the caller's stream unchanged.
std::int64_t intOf(Stream s) { return parse(s.stop())->asInt(); }

TEST(Pickle, IntegerOpcodesKeepTheirWidthAndSign) {
    EXPECT_EQ(intOf(Stream().int1(255)), 255);
    EXPECT_EQ(intOf(Stream().op(0x4D).le(0xFFFF, 2)), 65535);
    // A four-byte operand is signed, so all ones read as -1, while the two-byte operand above
    // reads as unsigned 65535.
    EXPECT_EQ(intOf(Stream().op(0x4A).le(0xFFFFFFFF, 4)), -1);
    EXPECT_EQ(intOf(Stream().op(0x8A).le(0, 1)), 0);
    // Variable-length integers take a length and then two's-complement bytes: zero bytes give 0,
    // and a single 0xFF gives -1.
    EXPECT_EQ(intOf(Stream().op(0x8A).le(1, 1).le(0xFF, 1)), -1);
    EXPECT_EQ(intOf(Stream().op(0x8A).le(2, 1).le(0x7FFF, 2)), 32767);
    // With three bytes the sign sits in the top bit of the last byte, so 0x800000 gives -2^23.
    EXPECT_EQ(intOf(Stream().op(0x8A).le(3, 1).le(0x800000, 3)), -8388608);
    EXPECT_EQ(intOf(Stream().op(0x8A).le(8, 1).le(0x8000000000000000ULL, 8)), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(intOf(Stream().op(0x8B).le(8, 4).le(~0ULL, 8)), -1);
    // Nine bytes are refused even though a value of zero fits. A length of 0xFFFFFFFF is refused
    // before any data is read, so it never reaches the end-of-input check.
    EXPECT_EQ(errorOf(Stream().op(0x8B).le(9, 4).le(0, 8).le(0, 1).stop()), "pickle: LONG too large");
    EXPECT_EQ(errorOf(Stream().op(0x8B).le(0xFFFFFFFF, 4)), "pickle: LONG too large");
}

TEST(Pickle, FloatIsBigEndianAndRendersFixed) {
    // le writes the constant low byte first, so the stream holds 3F F0 and then six zeros; read
    // big-endian, those are the IEEE 754 bits of 1.0.
    const ValuePtr one = parse(Stream().op(0x47).le(0x000000000000F03FULL, 8).stop());
    EXPECT_EQ(one->kind, Kind::Float);
    EXPECT_EQ(one->real, 1.0);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(40000.0);
    Stream s;
    s.op(0x47);
    // Writes the bits most significant byte first, which is the order the float operand is read
    // in.
    for (int i = 7; i >= 0; --i) s.le(bits >> (8 * i), 1);
    const ValuePtr rate = parse(s.stop());
    // asString renders a float with six fixed decimals, and asInt truncates it to a whole number.
    EXPECT_EQ(rate->asString(), "40000.000000");
    EXPECT_EQ(rate->asInt(), 40000);
    EXPECT_EQ(rate->asFloat(), 40000.0);
}

TEST(Pickle, StopReturnsTheTopValueAndDupShares) {
    // STOP takes only the top of the stack, and the 1 and 2 left below it are not an error.
    EXPECT_EQ(intOf(Stream().int1(1).int1(2).int1(3)), 3);
    // The list and its duplicate are one value: appending through one shows in both.
    const ValuePtr list = parse(Stream().op(']').op('2').int1(7).op('a').op('0').stop());
    ASSERT_EQ(list->items.size(), 1u);
    EXPECT_EQ(list->items[0]->integer, 7);
}

TEST(Pickle, DictsKeepInsertionOrderAndRepeatedKeys) {
    // {a: 1, b: 2} through SETITEMS, then a repeated "a" through SETITEM.
    const ValuePtr d = parse(Stream().op('}').op('(').str("a").int1(1).str("b").int1(2).str("odd").op('u')
                                 .str("a").int1(9).op('s').stop());
    // There are three pairs: a and b from the marked group, whose unpaired trailing "odd" is
    // dropped, and a second a appended after them without replacing the first.
    ASSERT_EQ(d->pairs.size(), 3u);
    EXPECT_EQ(d->pairs[0].first->text, "a");
    EXPECT_EQ(d->pairs[1].first->text, "b");
    EXPECT_EQ(d->pairs[2].second->integer, 9);
    // get returns the first pair with that key, so the later 9 does not hide the 1. A non-dict
    // value has no pairs and gives nullptr.
    EXPECT_EQ(d->get("a")->integer, 1);
    EXPECT_EQ(d->get("odd"), nullptr);
    EXPECT_EQ(Value(Kind::Int).get("a"), nullptr);
}

TEST(Pickle, BuildMergesDictStateOnlyIntoDicts) {
    const ValuePtr d = parse(Stream().op('}').str("x").int1(1).op('s')
                                 .op('}').str("y").int1(2).op('s').op('b').stop());
    // The pair from the second dict is appended after x in the first dict, which is the one left
    // on the stack.
    ASSERT_EQ(d->pairs.size(), 2u);
    EXPECT_EQ(d->pairs[1].first->text, "y");
    // A dict built with its own state gets copies of its pairs, not itself.
    const ValuePtr self = parse(Stream().op('}').str("x").int1(1).op('s').op('2').op('b').stop());
    // The pair count doubles from one to two, which is the growth the doubling-dict refusal below
    // depends on.
    EXPECT_EQ(self->pairs.size(), 2u);
    const ValuePtr tensor = parse(Stream().storage("FloatStorage", "0", 4).op('}').str("y").int1(2).op('s').op('b').stop());
    EXPECT_EQ(tensor->kind, Kind::TensorRef);
    // BUILD leaves a tensor reference's pairs empty, because dict state is merged only into dicts.
    EXPECT_TRUE(tensor->pairs.empty());
}

TEST(Pickle, TuplesKeepStackOrder) {
    // The three values keep the order they were pushed in, so 1 comes first and 3 last.
    const ValuePtr t = parse(Stream().int1(1).int1(2).int1(3).op(0x87).stop());
    ASSERT_EQ(t->items.size(), 3u);
    EXPECT_EQ(t->items[0]->integer, 1);
    EXPECT_EQ(t->items[2]->integer, 3);
    // asString on a tuple does not list its items.
    EXPECT_EQ(t->asString(), "<7>");
    const ValuePtr marked = parse(Stream().op('(').int1(4).int1(5).op('t').stop());
    EXPECT_EQ(marked->items[1]->integer, 5);
    EXPECT_TRUE(parse(Stream().op(')').stop())->items.empty());
}

TEST(Pickle, StorageAndRebuiltTensorBecomeReferences) {
    // A storage persistent id alone already gives a TensorRef: HalfStorage maps to float16 with
    // two-byte elements, and the element count becomes storageSize.
    const ValuePtr storage = parse(Stream().storage("HalfStorage", "0", 16).stop());
    ASSERT_EQ(storage->kind, Kind::TensorRef);
    EXPECT_EQ(storage->tensor.key, "0");
    EXPECT_EQ(storage->tensor.dtype, "float16");
    EXPECT_EQ(storage->tensor.elementSize, 2);
    EXPECT_EQ(storage->tensor.storageSize, 16);

    // This calls _rebuild_tensor_v2 with six arguments: the storage, offset 4, shape (2, 3),
    // stride (3, 1) and two more, the last an OrderedDict made by REDUCE. The tensor keeps the
    // storage's key and dtype.
    Stream s;
    s.global("torch._utils", "_rebuild_tensor_v2").op('(').storage("HalfStorage", "0", 16).int1(4)
        .int1(2).int1(3).op(0x86).int1(3).int1(1).op(0x86).op(0x89).global("collections", "OrderedDict").op(')')
        .op('R').op('t').op('R').stop();
    const ValuePtr tensor = parse(s);
    ASSERT_EQ(tensor->kind, Kind::TensorRef);
    EXPECT_EQ(tensor->tensor.storageOffset, 4);
    EXPECT_EQ(tensor->tensor.shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(tensor->tensor.stride, (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(tensor->tensor.dtype, "float16");

    // REDUCE on OrderedDict with no arguments gives an ordinary empty Dict.
    const ValuePtr ordered = parse(Stream().global("collections", "OrderedDict").op(')').op('R').stop());
    EXPECT_EQ(ordered->kind, Kind::Dict);
}

TEST(Pickle, MemoIsSparseAndSharesValues) {
    // The largest index costs one slot; MEMOIZE then stores one past it.
    const ValuePtr v = parse(Stream().op(']').put(0xFFFFFFFF).op(0x94).op('0').op(0x6A).le(0xFFFFFFFF, 4)
                                 .int1(1).op('a').op('0').get(0xFFFFFFFF).stop());
    // The list fetched from the memo at the end holds the item appended through the earlier fetch,
    // so the memo returns the stored value itself.
    EXPECT_EQ(v->items.size(), 1u);
    // A fetch of slot 3 fails when only slot 5 was filled, so the empty slots below a used one
    // cannot be read.
    EXPECT_EQ(errorOf(Stream().int1(1).put(5).op('h').le(3, 1).stop()), "pickle: bad memo ref");
    // The memo starts empty, so any fetch before a store fails.
    EXPECT_EQ(errorOf(Stream().get(0).stop()), "pickle: bad memo ref");
}

TEST(Pickle, StringsAreRawBytes) {
    // The text is kept as raw bytes, including 0xFF, which is not valid UTF-8 on its own.
    const ValuePtr s = parse(Stream().op('X').le(3, 4).raw("a\xff\n").stop());
    EXPECT_EQ(s->text, "a\xff\n");
    EXPECT_EQ(parse(Stream().op('B').le(2, 4).raw("xy").stop())->kind, Kind::Bytes);
    // Depending on the opcode, the length has a width of one, four or eight bytes, and exactly
    // that many bytes of text follow.
    EXPECT_EQ(parse(Stream().op(0x8D).le(1, 8).raw("z").stop())->text, "z");
    EXPECT_EQ(parse(Stream().op('U').le(1, 1).raw("q").stop())->asString(), "q");
}

TEST(Pickle, ValueConversions) {
    // asInt on a String follows the same rules as leadingInteger: digits after optional space and
    // sign, 0 without them, and clamping beyond int64.
    const auto text = [](const std::string& t) {
        Value v(Kind::String);
        v.text = t;
        return v.asInt();
    };
    EXPECT_EQ(text("44100abc"), 44100);
    EXPECT_EQ(text("  -12x"), -12);
    EXPECT_EQ(text("+7"), 7);
    EXPECT_EQ(text("k40"), 0);
    EXPECT_EQ(text("99999999999999999999"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(text("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(text("-99999999999999999999"), std::numeric_limits<std::int64_t>::min());

    Value real(Kind::Float);
    real.real = -2.7;
    // A float converts by truncating toward zero, so -2.7 gives -2, not -3.
    EXPECT_EQ(real.asInt(), -2);
    EXPECT_EQ(real.asString(), "-2.700000");
    // Unlike strings, floats beyond the int64 range, NaN and infinity throw instead of clamping.
    for (const double outside : {1e19, -1e19, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()}) {
        real.real = outside;
        EXPECT_THROW(real.asInt(), std::runtime_error) << outside;
    }
    // -2^63 is exactly a double and lies inside the range, so it converts without throwing.
    real.real = -9223372036854775808.0;
    EXPECT_EQ(real.asInt(), std::numeric_limits<std::int64_t>::min());

    Value flag(Kind::Bool);
    flag.boolean = true;
    EXPECT_EQ(flag.asInt(), 1);
    EXPECT_EQ(flag.asString(), "true");
    EXPECT_EQ(Value(Kind::None).asString(), "null");
    Value whole(Kind::Int);
    whole.integer = -40000;
    EXPECT_EQ(whole.asString(), "-40000");
    EXPECT_EQ(whole.asFloat(), -40000.0);

    // None has no integer value, and a String is not read as a float even though asInt accepts
    // one.
    EXPECT_EQ(test::thrownText([] { Value(Kind::None).asInt(); }), "pickle value is not an int");
    EXPECT_EQ(test::thrownText([] { Value(Kind::String).asFloat(); }), "pickle value is not a float");
}

// Pairs one stream that unpickle must refuse with the exact message it must give, plus a label for
// failure output.
struct Refusal {
    const char* what;
    Stream stream;
    std::string error;
};

TEST(Pickle, RefusedStreamsNameTheirFault) {
    // Every refusal of a global outside the allowed set starts with this prefix, followed by the
    // global's dotted name and a hint.
    const std::string notAllowed = "checkpoint references a type Talmera does not allow: ";
    // A length past the remaining bytes is reported as the end of input. A disallowed global is
    // refused when it is read, with or without REDUCE. The storage type may be given as a global
    // or as a dotted string.
    const std::vector<Refusal> cases = {
        {"empty", Stream(), "pickle: unexpected end"},
        {"no stop", Stream().op('N'), "pickle: unexpected end"},
        {"stop on empty stack", Stream().stop(), "pickle: stack underflow"},
        {"operand cut", Stream().op('J').le(1, 2), "pickle: unexpected end"},
        {"length beyond the stream", Stream().op(0x8D).le(~0ULL >> 1, 8).raw("abc"), "pickle: unexpected end"},
        {"string cut", Stream().op('X').le(10, 4).raw("abc"), "pickle: unexpected end"},
        {"global without newline", Stream().op('c').raw("torch\nFloatStorage"), "pickle: unexpected end"},
        {"append on empty", Stream().int1(1).op('a'), "pickle: stack underflow"},
        {"appends without mark", Stream().op(']').int1(1).op('e'), "pickle: stack underflow"},
        {"tuple3 of two", Stream().int1(1).int1(2).op(0x87), "pickle: stack underflow"},
        {"memoize on empty", Stream().op(0x94), "pickle: stack underflow"},
        {"os.system", Stream().global("os", "system").str("ls").op(0x85).op('R').stop(),
         notAllowed + "os.system (not a plain RVC state dict)"},
        {"stack global", Stream().str("builtins").str("eval").op(0x93),
         notAllowed + "builtins.eval (not a plain RVC state dict)"},
        {"parameter", Stream().global("torch._utils", "_rebuild_parameter"),
         notAllowed + "torch._utils._rebuild_parameter (not a plain RVC state dict)"},
        {"reduce on non-global", Stream().op('N').op(')').op('R'), "pickle: REDUCE on non-global"},
        {"reduce on storage type", Stream().global("torch", "FloatStorage").op(')').op('R'),
         "pickle: REDUCE on disallowed global torch.FloatStorage"},
        {"rebuild with five args", Stream().global("torch._utils", "_rebuild_tensor_v2").op('(')
             .storage("FloatStorage", "0", 4).int1(0).op(')').op(')').op(0x89).op('t').op('R'),
         "pickle: bad _rebuild_tensor_v2 args"},
        {"rebuild of a non-tensor", Stream().global("torch._utils", "_rebuild_tensor_v2").op('(')
             .int1(0).int1(0).op(')').op(')').op(0x89).op('N').op('t').op('R'),
         "pickle: bad _rebuild_tensor_v2 args"},
        {"persistent id not a tuple", Stream().op('N').op('Q'), "pickle: unsupported persistent id"},
        {"persistent id of four", Stream().op('(').str("storage").str("a").str("b").str("c").op('t').op('Q'),
         "pickle: unsupported persistent id"},
        {"storage type outside the table", Stream().op('(').str("storage").str("torch.ComplexFloatStorage").str("0")
             .str("cpu").int1(2).op('t').op('Q'),
         "unsupported tensor storage type: torch.ComplexFloatStorage"},
        {"storage size not an int", Stream().op('(').str("storage").global("torch", "FloatStorage").str("0")
             .str("cpu").op('N').op('t').op('Q'),
         "pickle value is not an int"},
        {"binbytes8", Stream().op(0x8E), "pickle: unsupported opcode 0x8e"},
        {"newobj", Stream().op(0x81), "pickle: unsupported opcode 0x81"},
        {"text int", Stream().op('I').raw("1\n"), "pickle: unsupported opcode 0x49"},
        {"list in itself", Stream().op(']').op('2').op('a'), "pickle: value refers to itself"},
        {"dict in a list in itself", Stream().op(']').put(0).op('}').str("k").get(0).op('s').op('a'),
         "pickle: value refers to itself"},
        {"key holding its dict", Stream().op('}').put(0).op(']').get(0).op('a').int1(1).op('s'),
         "pickle: value refers to itself"},
        {"deep nesting", Stream().op('N').repeat(200, [](Stream& s) { s.op(0x85); }).stop(), "pickle: nesting too deep"},
        // Each BUILD of a dict with its own state doubles its pairs.
        {"doubling dict", Stream().op('}').str("k").int1(1).op('s').put(0)
             .repeat(40, [](Stream& s) { s.get(0).op('b'); }).stop(),
         "pickle: stream too large"},
        // Shared tuples of tuples: a tiny stream whose tree has 2^60 nodes.
        {"shared tree", Stream().op('N').repeat(60, [](Stream& s) { s.op('2').op(0x86); }).stop(),
         "pickle: stream too large"},
    };
    for (const Refusal& r : cases) EXPECT_EQ(errorOf(r.stream), r.error) << r.what;
}

TEST(Pickle, VeryDeepUnfinishedTreeIsReleasedWithoutRecursion) {
    Stream s;
    // Without STOP the failure is the unexpected end, not the nesting limit that the 200-deep case
    // hits, so all 500,000 levels are built first. Releasing them must not recurse once per level,
    // or the call stack would overflow.
    s.op('N').repeat(500'000, [](Stream& st) { st.op(0x85); });
    EXPECT_EQ(errorOf(s), "pickle: unexpected end");
}

}  // namespace
}  // namespace talmera::pth
