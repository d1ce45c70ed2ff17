#include "HugePages.h"

#include <unistd.h>

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#include <filesystem>
#include <string>
#include <system_error>

#if defined(__GLIBC__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace talmera {

// The arenas hand their regions back after every model run, so each run
// takes fresh memory from the system. Faulted in 4 KiB at a time, that cost
// nearly a fifth of the conversion's CPU time; in 2 MiB pages it is a few
// percent. The C library reads this setting only when a program starts.
void restartWithHugePages(char** argv) {
#if defined(__GLIBC__) && defined(__linux__)
    // Set on the restart only, and taken away at once so that nothing we
    // start inherits it: whatever the C library made of the setting, a
    // restarted engine never restarts again.
    static constexpr char kRestarted[] = "TALMERA_CONVD_RESTARTED";
    if (std::getenv(kRestarted) != nullptr) {
        ::unsetenv(kRestarted);
        return;
    }
    // In secure-execution mode (set-user-id, set-group-id, file capabilities)
    // the C library drops the setting before we run: run on without it.
    if (::getauxval(AT_SECURE) != 0) return;
    static constexpr char kName[] = "glibc.malloc.hugetlb";
    const char* given = std::getenv("GLIBC_TUNABLES");
    const std::string before = given != nullptr ? given : "";
    if (before.find(kName) != std::string::npos) return;  // set by whoever started us
    // By the program's own path, so that it keeps its name in process lists.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const std::string tunables = before + (before.empty() ? "" : ":") + kName + "=1";
    if (::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) == 0 && ::setenv(kRestarted, "1", 1) == 0)
        ::execv(self.c_str(), argv);
    // Not restarted: nothing we start later should inherit either.
    ::unsetenv(kRestarted);
    if (given != nullptr) ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else ::unsetenv("GLIBC_TUNABLES");
#else
    (void)argv;
#endif
}

}  // namespace talmera
