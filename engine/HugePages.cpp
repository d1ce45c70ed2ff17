#include "HugePages.h"

#include <unistd.h>

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#include <filesystem>
#include <string>
#include <system_error>

namespace talmera {

// The arenas hand their regions back after every model run, so each run
// takes fresh memory from the system. Faulted in 4 KiB at a time, that cost
// nearly a fifth of the conversion's CPU time; in 2 MiB pages it is a few
// percent. The C library reads this setting only when a program starts.
void restartWithHugePages(char** argv) {
#if defined(__GLIBC__) && defined(__linux__)
    static constexpr char kName[] = "glibc.malloc.hugetlb";
    const char* given = std::getenv("GLIBC_TUNABLES");
    const std::string before = given != nullptr ? given : "";
    if (before.find(kName) != std::string::npos) return;  // set, by us or by whoever started us
    // By the program's own path, so that it keeps its name in process lists.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const std::string tunables = before + (before.empty() ? "" : ":") + kName + "=1";
    if (::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
    ::execv(self.c_str(), argv);
    // Not restarted: nothing we start later should inherit the setting either.
    if (given != nullptr) ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else ::unsetenv("GLIBC_TUNABLES");
#else
    (void)argv;
#endif
}

}  // namespace talmera
