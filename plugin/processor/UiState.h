#pragma once
// The state code the editor draws.

#include "regions/Region.h"

#include <memory>
#include <vector>

namespace talmera {

enum UiState : int {
    Idle = 0,        // nothing armed, running, waiting or converted
    Armed = 1,       // capture armed, waiting for the host transport
    Capturing = 2,   // capture recording or finishing
    Processing = 3,  // some region pending, converting or stale
    Ready = 4,       // nothing waiting and at least one region converted
};

// The code for the regions alone (no capture armed or running); failed
// regions count for nothing.
UiState regionsUiState(const std::vector<std::shared_ptr<Region>>& regions);

}  // namespace talmera
