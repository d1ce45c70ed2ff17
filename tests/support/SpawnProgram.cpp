/*
 * Starts programs with posix_spawnp, duplicating chosen descriptors onto standard input, output
 * and error. The child gets either the test's environment or a given list of entries as its whole
 * environment.
 */
#include "SpawnProgram.h"

#include <spawn.h>

extern char** environ;

namespace talmera::test {
namespace {

pid_t spawnWith(const std::vector<std::string>& argv, int in, int out, int err, char* const* envp) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int streams[] = {in, out, err};
    for (int target = 0; target < 3; ++target)
        if (streams[target] >= 0) posix_spawn_file_actions_adddup2(&actions, streams[target], target);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp reports failure through its return value, not errno; any nonzero result becomes
    // -1.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

pid_t spawnProgram(const std::vector<std::string>& argv, int in, int out, int err) {
    return spawnWith(argv, in, out, err, environ);
}

pid_t spawnProgram(const std::vector<std::string>& argv, int in, int out, int err,
                   const std::vector<std::string>& env) {
    std::vector<char*> envp;
    // The array must end in nullptr; its pointers point into env, which outlives the spawn.
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    return spawnWith(argv, in, out, err, envp.data());
}

}  // namespace talmera::test
