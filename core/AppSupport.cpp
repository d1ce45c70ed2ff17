#include "AppSupport.h"

#include <cstdlib>

namespace talmera::paths {

std::string appSupportDir(const std::string& name) {
    // Read on every call: tests and hosts may change the environment.
    const char* home = std::getenv("HOME");
    if (home == nullptr) return {};
#ifdef __APPLE__
    return std::string(home) + "/Library/Application Support/" + name;
#else
    // XDG asks to ignore a relative data folder.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return std::string(data) + "/" + name;
    return std::string(home) + "/.local/share/" + name;
#endif
}

}  // namespace talmera::paths
