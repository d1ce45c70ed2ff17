#pragma once
// The folder of optimized CPU models that every QUENDA process shares (the
// plug-in and each of its engine programs), and its size bound.

#include <cstdint>
#include <string>

namespace talmera {

// The application-support folder "QUENDA"; empty without HOME. Read on every call.
std::string userDataDir();

// userDataDir() + "/ortcache", created with its parents on every call; empty
// when there is no user data folder or it cannot be created.
std::string ortCacheDir();

// Removes the oldest regular files of `dir` until it holds at most `maxFiles`
// files and `maxBytes` bytes. Ignores every file-system error.
void pruneOrtCache(const std::string& dir, std::uint64_t maxFiles, std::uint64_t maxBytes);

}  // namespace talmera
