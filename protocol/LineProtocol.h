#pragma once
// The engine line protocol, both sides: framing and field splitting, field
// reading, command lines and reply lines.

#include "Commands.h"
#include "FieldReading.h"
#include "LineFraming.h"
#include "Replies.h"
