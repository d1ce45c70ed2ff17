/*
 * Makes fixture folders by running Python scripts, runs commands with their combined output
 * captured, makes scratch folders for each test, and reads and writes whole files. fixtureDir
 * stamps each folder with a hash of its script and shared modules. It checks that stamp before
 * taking a file lock and again after, and reruns the script through runCommand only when the stamp
 * differs.
 */
#include "Fixtures.h"

#include "SpawnProgram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace talmera::test {
namespace fs = std::filesystem;

fs::path sourceDir() { return QUENDA_SOURCE_DIR; }
fs::path convdPath() { return QUENDA_CONVD_PATH; }
std::string python3() { return QUENDA_PYTHON3; }

CommandResult runCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    int fds[2];
    // O_CLOEXEC keeps stray copies of the write end out of the child, so read sees end of file
    // once the child closes descriptors 1 and 2.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Standard input comes from /dev/null, so a program that reads gets end of file instead of
    // waiting on the test's input.
    const int noInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (noInput < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("cannot open /dev/null");
    }
    const pid_t pid = spawnProgram(argv, noInput, fds[1], fds[1]);
    close(noInput);
    // The parent's write end must be closed before reading, or read never returns 0.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        // The status stays -1, so a caller checking it sees a failure along with this text.
        result.output = "cannot start " + argv[0];
        return result;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) result.output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(fds[0]);
    int status = 0;
    // The child is reaped only after its output is drained; waiting first could deadlock once the
    // child fills the pipe.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A process ended by a signal leaves the status at -1.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

namespace {

// What the fixture folder was made from: the script's own bytes and those of
// the modules the scripts share (the other .py files beside it, not named
// make_*, and the skeleton tools' modules), so an edited script or module
// makes its files again instead of leaving stale ones behind.
std::string scriptStamp(const fs::path& script) {
    std::vector<fs::path> modules;
    for (const fs::path& folder : {script.parent_path(), sourceDir() / "tools/skeletons"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const fs::path& path = entry.path();
            if (path.extension() == ".py" && path.filename().string().rfind("make_", 0) != 0) modules.push_back(path);
        }
    }
    // Sorting makes the stamp independent of directory iteration order.
    std::sort(modules.begin(), modules.end());
    // The script first, then the modules; hashed in place rather than copied
    // to the front of the list (GCC 12 at -O3 takes that copy for a null
    // dereference).
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Every byte of each file is folded into one running hash, so editing, adding or removing a
    // shared module changes the stamp.
    const auto add = [&hash](const fs::path& source) {
        for (unsigned char c : readBytes(source)) hash = (hash ^ c) * 0x100000001b3ULL;
    };
    add(script);
    for (const fs::path& module : modules) add(module);
    return std::to_string(hash) + "\n";
}

bool madeFrom(const fs::path& done, const std::string& stamp) {
    // A missing .done reads as no bytes, which never equals a stamp, because every stamp ends in a
    // newline.
    const auto bytes = readBytes(done);
    return std::string(bytes.begin(), bytes.end()) == stamp;
}

}  // namespace

fs::path fixtureDir(const std::string& script) {
    const fs::path scriptPath = sourceDir() / "tests/fixtures" / script;
    const fs::path out = fs::path(QUENDA_FIXTURE_DIR) / fs::path(script).stem();
    const fs::path done = out / ".done";
    const std::string stamp = scriptStamp(scriptPath);
    // This fast path skips the lock when the folder is already current.
    if (madeFrom(done, stamp)) return out;
    fs::create_directories(out.parent_path());
    const std::string lockPath = out.string() + ".lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) throw std::runtime_error("cannot open " + lockPath);
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {}
    // The stamp is checked again under the lock, because another process may have made the folder
    // while this one waited.
    if (!madeFrom(done, stamp)) {
        // Leftovers of an older or interrupted run are cleared so no stale file survives.
        fs::remove_all(out);
        fs::create_directories(out);
        const auto run = runCommand({python3(), scriptPath.string(), out.string()});
        if (run.status != 0) {
            // The lock is released before throwing; .done stays unwritten, so the next caller runs
            // the script again.
            close(lock);
            ADD_FAILURE() << "fixture script " << script << " failed:\n" << run.output;
            throw std::runtime_error("fixture script failed: " + script);
        }
        // .done is written last, so an interrupted run leaves no stamp and is redone.
        std::ofstream(done) << stamp;
    }
    close(lock);
    return out;
}

fs::path fixtureFile(const std::string& script, const std::string& name) {
    const fs::path file = fixtureDir(script) / name;
    if (!fs::exists(file)) {
        ADD_FAILURE() << "fixture script " << script << " made no " << name;
        throw std::runtime_error("missing fixture: " + name);
    }
    return file;
}

ScratchDir::ScratchDir() {
    // The process id and counter keep two scratch folders apart, whether in one test or the same
    // test in parallel processes.
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    // Parameterized test names hold slashes, which would otherwise make nested folders.
    for (char& c : name)
        if (c == '/') c = '_';
    path_ = fs::path(QUENDA_BINARY_DIR) / "scratch" /
            (name + "." + std::to_string(getpid()) + "." + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

std::vector<unsigned char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace talmera::test
