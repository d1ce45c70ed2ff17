/*
 * Reduces the regions' statuses to one editor code: any pending, converting or stale region gives
 * Processing, otherwise any converted region gives Ready, otherwise Idle, so regions that only
 * failed give Idle.
 */
#include "UiState.h"

#include <algorithm>

namespace talmera {

UiState regionsUiState(const std::vector<std::shared_ptr<Region>>& regions) {
    const auto hasStatus = [&](std::initializer_list<int> wanted) {
        return std::any_of(regions.begin(), regions.end(), [&](const auto& region) {
            const int status = region->status.load();
            return std::find(wanted.begin(), wanted.end(), status) != wanted.end();
        });
    };
    if (hasStatus({Region::Pending, Region::Converting, Region::Stale})) return Processing;
    if (hasStatus({Region::Converted})) return Ready;
    return Idle;
}

}  // namespace talmera
