/*
 * Implements Value's non-recursive destructor and its accessors: lookup by String key among a
 * dict's pairs, and conversion to text, integer and real without depending on the process locale.
 */
#include "pth/PickleValue.h"

#include "pth/LeadingNumber.h"

#include <charconv>
#include <stdexcept>

namespace talmera::pth {

Value::~Value() {
    // Children that only this value holds are emptied before they go, so no
    // destructor ever recurses more than one level.
    std::vector<ValuePtr> pending = std::move(items);
    for (auto& [key, value] : pairs) {
        pending.push_back(std::move(key));
        pending.push_back(std::move(value));
    }
    pairs.clear();
    while (!pending.empty()) {
        ValuePtr next = std::move(pending.back());
        pending.pop_back();
        // A child still held elsewhere is only dropped here and emptied later by its last holder's
        // destructor. A child held only here has its own children moved into pending and cleared,
        // so its destructor, run as next leaves scope, finds nothing to walk.
        if (next && next.use_count() == 1) {
            for (auto& item : next->items) pending.push_back(std::move(item));
            for (auto& [key, value] : next->pairs) {
                pending.push_back(std::move(key));
                pending.push_back(std::move(value));
            }
            next->items.clear();
            next->pairs.clear();
        }
    }
}

ValuePtr Value::get(const std::string& key) const {
    // Linear scan in insertion order, so among repeated keys the earliest pair wins.
    for (const auto& [k, v] : pairs)
        if (k && k->kind == Kind::String && k->text == key) return v;
    return nullptr;
}

std::string Value::asString() const {
    switch (kind) {
    case Kind::None: return "null";
    case Kind::Bool: return boolean ? "true" : "false";
    case Kind::Int: return std::to_string(integer);
    case Kind::Float: {
        // Fixed notation, six decimals, independent of the process locale.
        char buffer[400];
        // 400 bytes hold the widest fixed rendering of a double: about 309 integer digits, a sign,
        // the point and six decimals.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, real, std::chars_format::fixed, 6);
        return std::string(buffer, result.ptr);
    }
    case Kind::String: return text;
    default: return "<" + std::to_string(static_cast<std::int32_t>(kind)) + ">";
    }
}

std::int64_t Value::asInt() const {
    switch (kind) {
    case Kind::Bool: return boolean ? 1 : 0;
    case Kind::Int: return integer;
    case Kind::Float:
        // 2^63 as a double; NaN fails both comparisons.
        if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0))
            throw std::runtime_error("pickle value is not an int");
        return static_cast<std::int64_t>(real);
    // Read without locale: "40000" gives 40000, "44.1k" gives 44.
    case Kind::String: return leadingInteger(text);
    default: throw std::runtime_error("pickle value is not an int");
    }
}

double Value::asFloat() const {
    if (kind == Kind::Int) return static_cast<double>(integer);
    if (kind == Kind::Float) return real;
    throw std::runtime_error("pickle value is not a float");
}

}  // namespace talmera::pth
