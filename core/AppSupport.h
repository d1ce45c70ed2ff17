#pragma once
// The user's application-support folder for one product name: where the
// optimized-model cache and the plug-in's own files live. On macOS it is
// "$HOME/Library/Application Support/<name>"; elsewhere the XDG data folder,
// "$XDG_DATA_HOME/<name>" or "$HOME/.local/share/<name>". Without HOME there
// is no such folder and the result is empty. Nothing is created on disk.

#include <string>

namespace talmera::paths {

std::string appSupportDir(const std::string& name);

}  // namespace talmera::paths
