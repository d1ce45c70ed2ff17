#pragma once
// Starting a program for a test without a shell, with chosen standard streams.

#include <sys/types.h>

#include <string>
#include <vector>

namespace talmera::test {

// Starts argv (argv[0] is looked up on PATH when it holds no slash) with the
// descriptors in, out and err as its standard input, output and error; -1
// leaves the test's own stream. Returns the process id, or -1 when the
// program could not be started.
pid_t spawnProgram(const std::vector<std::string>& argv, int in, int out, int err);
// The same with `env` ("NAME=value" entries) as its whole environment.
pid_t spawnProgram(const std::vector<std::string>& argv, int in, int out, int err,
                   const std::vector<std::string>& env);

}  // namespace talmera::test
