#pragma once
// The text of the std::exception a call throws, for tables of exact messages.

#include <exception>
#include <string>

namespace talmera::test {

template <typename Call>
std::string thrownText(Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

}  // namespace talmera::test
