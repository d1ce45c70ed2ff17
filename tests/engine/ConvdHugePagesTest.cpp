// talmera-convd starting itself again with the C library's huge-page setting.

#include "ConvdSession.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <optional>
#include <sstream>

namespace talmera::test {
namespace {

namespace fs = std::filesystem;

constexpr char kHugePages[] = "glibc.malloc.hugetlb=1";

// Far above any scheduling delay: an engine that restarts itself in a loop never greets.
constexpr std::chrono::seconds kGreetingBound{10};

std::string procFile(pid_t pid, const char* name) {
    const auto bytes = readBytes("/proc/" + std::to_string(pid) + "/" + name);
    return {bytes.begin(), bytes.end()};
}

// The value of one variable in the environment the process started with.
std::optional<std::string> startEnvironmentValue(pid_t pid, const std::string& name) {
    std::istringstream entries(procFile(pid, "environ"));
    for (std::string entry; std::getline(entries, entry, '\0');)
        if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    return std::nullopt;
}

// The effective group id from /proc/<pid>/status ("Gid:" real effective saved filesystem).
gid_t effectiveGroup(pid_t pid) {
    std::istringstream status(procFile(pid, "status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Gid:")) {
            std::istringstream ids(line.substr(4));
            gid_t real = 0, effective = 0;
            ids >> real >> effective;
            return effective;
        }
    ADD_FAILURE() << "no Gid line for " << pid;
    return gid_t(-1);
}

bool allowsSetId(const fs::path& folder) {
    struct statvfs info {};
    return ::statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_NOSUID) == 0;
}

TEST(ConvdHugePages, StartedNormallyTheEngineRunsWithTheSetting) {
    const ScopedEnv none("GLIBC_TUNABLES", std::nullopt);  // the engine must add it itself
    EngineProcess engine;
    ASSERT_EQ(engine.readLine(kGreetingBound), kReady);
    // A restart keeps the process id: the spawned id is the restarted engine.
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(engine.pid()) + "/exe"), fs::canonical(convdPath()));
    const auto tunables = startEnvironmentValue(engine.pid(), "GLIBC_TUNABLES");
    ASSERT_TRUE(tunables);
    EXPECT_NE(tunables->find(kHugePages), std::string::npos) << *tunables;
}

// A set-group-id copy with a group not the caller's starts in secure-execution
// mode, where the C library drops the setting before the program runs.
TEST(ConvdHugePages, GreetsInSecureExecutionMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a copy a group not its own";
    const ScratchDir scratch;
    const fs::path tmp = fs::temp_directory_path();
    const fs::path folder = allowsSetId(scratch.path()) ? scratch.path() : tmp;
    if (!allowsSetId(folder))
        GTEST_SKIP() << scratch.path() << " and " << tmp << " are mounted nosuid: no set-group-id program runs there";
    const fs::path copy = folder / ("talmera-convd.setgid." + std::to_string(::getpid()));
    struct RemovedAtEnd {
        fs::path path;
        ~RemovedAtEnd() { std::error_code ec; fs::remove(path, ec); }
    } removed{copy};
    fs::copy_file(convdPath(), copy, fs::copy_options::overwrite_existing);
    const gid_t foreign = ::getgid() + 1;
    ASSERT_EQ(::chown(copy.c_str(), uid_t(-1), foreign), 0);
    ASSERT_EQ(::chmod(copy.c_str(), 0755 | S_ISGID), 0);  // after chown, which clears it

    const ScopedEnv none("GLIBC_TUNABLES", std::nullopt);
    EngineProcess engine(copy);
    ASSERT_EQ(engine.readLine(kGreetingBound), kReady);
    EXPECT_EQ(effectiveGroup(engine.pid()), foreign) << "the copy did not run set-group-id";
    ASSERT_TRUE(engine.send("QUIT\tnow"));
    EXPECT_EQ(engine.waitForExit(), 0);
}

}  // namespace
}  // namespace talmera::test
