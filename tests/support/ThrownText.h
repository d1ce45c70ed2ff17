#pragma once
// The text of the std::exception a call throws, for tables of exact messages.

#include <exception>
#include <string>

namespace talmera::test {

// What thrownText returns when the call throws nothing.
inline constexpr const char* kNoException = "(no exception)";

template <typename Call>
std::string thrownText(Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return kNoException;
}

}  // namespace talmera::test
