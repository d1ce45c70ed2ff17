/*
 * Tests where the optimized-model cache lives and how it is pruned. userDataDir and
 * paths::appSupportDir must agree: an absolute XDG_DATA_HOME wins, otherwise HOME plus
 * .local/share is used, and an unset HOME yields an empty path. ortCacheDir creates an ortcache
 * folder beneath that, and returns empty when it cannot. pruneOrtCache is fed sparse files with
 * chosen sizes and modification times, so that age, not listing order, decides what goes.
 */
#include "ort/OrtCache.h"

#include "AppSupport.h"
#include "OrtTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <set>

namespace talmera {
namespace {
namespace fs = std::filesystem;

TEST(OrtCache, UserDataFolderFollowsHomeAndXdgDataHome) {
    struct Case {
        std::optional<std::string> home, xdg;
        std::string expected;
    };
    // A relative or empty XDG_DATA_HOME is ignored. An empty HOME still gives a path rooted at /,
    // but an unset HOME gives an empty result even when XDG_DATA_HOME is absolute.
    const Case cases[] = {
        {"/home/ana", std::nullopt, "/home/ana/.local/share/QUENDA"},
        {"/home/ana", "/data/ana", "/data/ana/QUENDA"},
        {"/home/ana", "relative", "/home/ana/.local/share/QUENDA"},
        {"/home/ana", "", "/home/ana/.local/share/QUENDA"},
        {"", std::nullopt, "/.local/share/QUENDA"},
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, "/data/ana", ""},
    };
    for (const auto& c : cases) {
        test::ScopedEnv home("HOME", c.home);
        test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(userDataDir(), c.expected) << c.home.value_or("(unset)") << " " << c.xdg.value_or("(unset)");
        EXPECT_EQ(paths::appSupportDir("QUENDA"), c.expected);
    }
}

TEST(OrtCache, CacheFolderIsCreatedUnderTheUserDataFolder) {
    test::ScratchDir dir;
    test::ScopedEnv home("HOME", dir.path().string());
    test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    const std::string cache = ortCacheDir();
    EXPECT_EQ(cache, (dir / ".local/share/QUENDA/ortcache").string());
    EXPECT_TRUE(fs::is_directory(cache));
}

TEST(OrtCache, NoCacheFolderWithoutHomeOrWhenItCannotBeMade) {
    {
        test::ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(ortCacheDir(), "");
    }
    test::ScratchDir dir;
    test::writeBytes(dir / "file", {1});
    // The cache folder would have to be created beneath a regular file, so creation fails and the
    // empty string reports that there is no cache.
    test::ScopedEnv xdg("XDG_DATA_HOME", (dir / "file").string());  // a file where the folder should go
    test::ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(ortCacheDir(), "");
}

// Creates an empty file, grows it to size and stamps its modification time in whole seconds.
void makeFile(const fs::path& path, std::uint64_t size, time_t mtime) {
    test::writeBytes(path, {});
    fs::resize_file(path, size);  // sparse: no disk space for the large ones
    ASSERT_TRUE(test::setModificationTime(path, mtime, 0));
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST(OrtCache, PruningKeepsTheEightNewestFiles) {
    test::ScratchDir dir;
    // Written newest first, so that listing order and age differ.
    for (int i = 9; i >= 0; --i) makeFile(dir / ("m" + std::to_string(i) + ".onnx"), 10, 1700000000 + i);
    fs::create_directories(dir / "sub");  // folders are not counted or removed
    // The limits are 8 files and 3221225472 bytes (3 GiB). Ten 10-byte files break only the count,
    // so the two oldest, m0 and m1, are removed while sub stays.
    pruneOrtCache(dir.path().string(), 8, 3221225472ULL);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"m2.onnx", "m3.onnx", "m4.onnx", "m5.onnx", "m6.onnx",
                                                         "m7.onnx", "m8.onnx", "m9.onnx", "sub"}));
}

TEST(OrtCache, PruningKeepsTheCacheUnderThreeGibibytes) {
    test::ScratchDir dir;
    // Three 1.5 GiB files total 4.5 GiB. Removing the oldest, old.onnx, leaves exactly 3221225472
    // bytes, which is kept, so a total equal to the limit is allowed.
    const std::uint64_t oneAndAHalf = 1610612736ULL;
    makeFile(dir / "new.onnx", oneAndAHalf, 1700000300);
    makeFile(dir / "old.onnx", oneAndAHalf, 1700000100);
    makeFile(dir / "mid.onnx", oneAndAHalf, 1700000200);
    pruneOrtCache(dir.path().string(), 8, 3221225472ULL);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"mid.onnx", "new.onnx"}));
}

TEST(OrtCache, PruningAMissingFolderDoesNothing) {
    test::ScratchDir dir;
    // Zero limits on a folder that does not exist must neither throw nor create it.
    pruneOrtCache((dir / "absent").string(), 0, 0);
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

}  // namespace
}  // namespace talmera
