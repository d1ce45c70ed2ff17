#pragma once
// The restricted pickle machine: the binary opcodes of protocols 2 to 5 that a
// checkpoint of tensors needs, turned into a tree of plain values. Nothing is
// run: globals outside a short allow-list fail the stream, tensors become
// references to their storage. Each call has its own machine and values.

#include "pth/PickleValue.h"

#include <cstdint>
#include <vector>

namespace talmera::pth {

// The value that STOP returns. Throws std::runtime_error at the first fault
// ("pickle: unexpected end", "checkpoint references a type Talmera does not
// allow: ..." ...). The work of one stream and the size of its result are
// bounded ("pickle: stream too large"), as is the nesting of the result
// ("pickle: nesting too deep"); a value that would contain itself is refused
// ("pickle: value refers to itself").
ValuePtr unpickle(const std::vector<std::uint8_t>& bytes);

}  // namespace talmera::pth
