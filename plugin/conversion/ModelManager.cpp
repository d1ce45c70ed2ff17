/*
 * Locates the plug-in's folders and model files on disk and caches checkpoint summaries for the
 * model menu and the conversion thread. The `files` helpers list a folder's files by case-blind
 * wildcard, sorted by case-blind full path, and key a file by path, size and modification time.
 * `findFirst`, `findSkeletonFor` and `findIndexBeside` all search through `matchingFiles`.
 * `inspect` keys its cache by `stampKey`, and `badge` builds its label from `inspect`. Two test
 * overrides, guarded by `seamLock`, replace the system-wide and bundle Resources roots that
 * `systemSupport`, `bundleResources` and so `findSkeletonFor` use.
 */
#include "conversion/ModelManager.h"

#include "conversion/AppSupportFolder.h"
#include "FileStamp.h"
#include "pth/SkeletonMeta.h"

#include <map>

namespace talmera {
namespace {

// Block length assumed for a fixed-shape skeleton whose metadata gives a block of 0 or less.
constexpr int kDefaultSkeletonBlock = 1200;
// Once the cache holds more than this many summaries it is emptied before the next insert, so it
// never holds more than 65.
constexpr std::size_t kMaxCachedSummaries = 64;

// Guards both override files, which a test may set while another thread resolves folders.
juce::CriticalSection seamLock;
juce::File systemRootOverride;
juce::File bundleResourcesOverride;

juce::File documentsFolder() { return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory); }

// An empty path is rejected first, so a default-constructed File never counts as a folder.
bool isFolder(const juce::File& file) { return file.getFullPathName().isNotEmpty() && file.isDirectory(); }

// The skeleton accepts the wanted shape: dynamic only for frames 0, fixed only
// for its own block length.
bool shapeFits(const pth::SkeletonMeta& meta, int frames) {
    // A dynamic skeleton with frames 300 is refused, and a fixed one with block 1200 fits frames
    // 1200 but not 0.
    if (meta.dynamic) return frames == 0;
    const int block = meta.block <= 0 ? kDefaultSkeletonBlock : meta.block;
    return frames != 0 && block == frames;
}

}  // namespace

namespace files {

bool existsAsFile(const juce::File& file) { return file.getFullPathName().isNotEmpty() && file.existsAsFile(); }

juce::int64 modificationMs(const juce::File& file) {
    const FileStamp stamp = fileStamp(file.getFullPathName().toStdString());
    if (!stamp.exists) return 0;
    // Rounded down, as seconds x 1000 + nanoseconds / 10^6 are.
    constexpr std::int64_t kNsPerMs = 1000000;
    const std::int64_t ns = stamp.mtimeNs;
    // Floor division, so times before 1970 round toward minus infinity: -1 ns gives -1 ms, not 0.
    return ns >= 0 ? ns / kNsPerMs : -((-ns + kNsPerMs - 1) / kNsPerMs);
}

juce::String stampKey(const juce::File& file) {
    const FileStamp stamp = fileStamp(file.getFullPathName().toStdString());
    const juce::int64 size = stamp.exists ? static_cast<juce::int64>(stamp.size) : 0;
    // A missing file still gets a key, with size 0 and time 0, so failed reads are cached under it
    // as well.
    return file.getFullPathName() + "|" + juce::String(size) + "|" + juce::String(modificationMs(file));
}

juce::Array<juce::File> matchingFiles(const juce::File& dir, const juce::String& pattern) {
    juce::Array<juce::File> matches;
    // An empty or missing folder yields no matches rather than searching the current directory.
    if (!isFolder(dir)) return matches;
    for (const auto& file : dir.findChildFiles(juce::File::findFiles, false, "*"))
        if (file.getFileName().matchesWildcard(pattern, true)) matches.add(file);
    struct IgnoringCase {
        static int compareElements(const juce::File& a, const juce::File& b) {
            return a.getFullPathName().compareIgnoreCase(b.getFullPathName());
        }
    } order;
    // Sorting makes the first match independent of the order the file system lists entries in.
    matches.sort(order, true);
    return matches;
}

}  // namespace files

juce::File ModelManager::rootFolder() {
    const juce::File root = documentsFolder().getChildFile("QUENDA");
    // A function-local static runs the migration exactly once per process, even with concurrent
    // callers. A failed move is ignored and never retried.
    static const bool migrated = [&root] {
        const juce::File legacy = documentsFolder().getChildFile("Talmera");
        if (legacy.isDirectory() && !root.exists()) legacy.moveFileTo(root);
        return true;
    }();
    (void)migrated;
    return root;
}

juce::File ModelManager::findFirst(const juce::File& dir, std::initializer_list<const char*> patterns) {
    if (patterns.size() == 0) return {};
    // When `dir` is the Models folder itself it is simply searched twice. The first pattern with
    // any match in `dir` wins before Models is looked at.
    for (const juce::File& folder : {dir, rootFolder().getChildFile("Models")}) {
        for (const char* pattern : patterns) {
            const auto matches = files::matchingFiles(folder, pattern);
            if (!matches.isEmpty()) return matches.getFirst();
        }
    }
    return {};
}

juce::File ModelManager::findSkeletonFor(const pth::PthInfo& info, int frames) {
    // A checkpoint without pitch guidance never gets a skeleton, whatever the frame count.
    if (!info.ok || !info.f0) return {};
    const juce::File folders[] = {
        bundleResources().getChildFile("skeletons"),
        paths::userAppSupport("QUENDA").getChildFile("skeletons"),
        systemSupport("QUENDA").getChildFile("skeletons"),
        rootFolder().getChildFile("Skeletons"),
        paths::userAppSupport("Talmera").getChildFile("skeletons"),
        systemSupport("Talmera").getChildFile("skeletons"),
    };
    for (const auto& folder : folders) {
        for (const auto& file : files::matchingFiles(folder, "*.tlsk")) {
            // A skeleton whose metadata cannot be read throws here and the search moves on to the
            // next file.
            try {
                const pth::SkeletonMeta meta = pth::readSkeletonMeta(file.getFullPathName().toStdString());
                if (shapeFits(meta, frames) && pth::skeletonMatches(meta, info)) return file;
            } catch (const std::exception&) {
                // A damaged skeleton is skipped; another one may fit.
            }
        }
    }
    return {};
}

juce::File ModelManager::findIndexBeside(const juce::File& model) {
    const auto indexes = files::matchingFiles(model.getParentDirectory(), "*.index");
    if (indexes.isEmpty()) return {};
    const juce::String stem = model.getFileNameWithoutExtension().toLowerCase();
    for (const auto& index : indexes)
        if (index.getFileName().toLowerCase().contains(stem)) return index;
    // With several indexes and none naming the stem, no guess is made and the result is empty.
    return indexes.size() == 1 ? indexes.getFirst() : juce::File();
}

juce::String ModelManager::findConverterPython() {
    for (const char* product : {"QUENDA", "Talmera"}) {
        const juce::File privatePython =
            paths::userAppSupport(product).getChildFile("python").getChildFile("bin").getChildFile("python3");
        if (files::existsAsFile(privatePython)) return privatePython.getFullPathName();
    }
    // The variable is returned without checking that it names an existing file.
    const juce::String configured = juce::SystemStats::getEnvironmentVariable("TALMERA_PYTHON", {});
    if (configured.isNotEmpty()) return configured;
    for (const char* path : {"/opt/homebrew/bin/python3", "/usr/local/bin/python3", "/usr/bin/python3"})
        if (files::existsAsFile(juce::File(path))) return path;
    return "python3";
}

pth::PthInfo ModelManager::inspect(const juce::File& model) {
    // Never destroyed: the editor may ask while the host tears down statics.
    static auto* lock = new juce::CriticalSection();
    static auto* cache = new std::map<juce::String, pth::PthInfo>();
    // The key embeds size and time, so a checkpoint replaced under the same name is read afresh.
    const juce::String key = files::stampKey(model);
    {
        const juce::ScopedLock held(*lock);
        if (const auto found = cache->find(key); found != cache->end()) return found->second;
    }
    // Read without the lock, so the model menu never waits for a checkpoint
    // that the conversion thread is reading; two callers may then both read
    // it, and the first summary stored stays.
    pth::PthInfo info = pth::inspectPth(model.getFullPathName().toStdString());
    const juce::ScopedLock held(*lock);
    // Clearing everything is simpler than evicting; with more than 64 entries the next summary
    // starts a new cache.
    if (cache->size() > kMaxCachedSummaries) cache->clear();
    // emplace keeps an entry already stored by a concurrent reader, so that caller's result is
    // returned but not stored.
    cache->emplace(key, info);
    return info;
}

juce::String ModelManager::badge(const juce::File& model) {
    if (!model.hasFileExtension("pth")) return {};
    const pth::PthInfo info = inspect(model);
    if (!info.ok) return "UNREADABLE";
    juce::String label;
    // An explicit version wins; otherwise the embedding width decides: 768 means V2, 256 means V1,
    // anything else V?.
    if (!info.version.empty()) label = juce::String(info.version).toUpperCase();
    else if (info.embeddingDim == 768) label = "V2";
    else if (info.embeddingDim == 256) label = "V1";
    else label = "V?";
    if (!info.sr.empty()) label << " " << juce::String(info.sr).toUpperCase();
    if (!info.f0) label << " NO-F0";
    return label;
}

juce::File ModelManager::systemSupport(const char* name) {
    {
        const juce::ScopedLock held(seamLock);
        // A non-empty override replaces the platform root but still gets the `name` child
        // appended.
        if (systemRootOverride != juce::File()) return systemRootOverride.getChildFile(name);
    }
#if JUCE_MAC
    return juce::File("/Library/Application Support").getChildFile(name);
#else
    return juce::File("/usr/local/share").getChildFile(name);
#endif
}

juce::File ModelManager::bundleResources() {
    {
        const juce::ScopedLock held(seamLock);
        if (bundleResourcesOverride != juce::File()) return bundleResourcesOverride;
    }
    // The VST3 binary sits one folder below its bundle's Resources; the LV2
    // binary sits at the top of its bundle, Resources beside it.
    const juce::File binaryFolder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    const juce::File inBundle = binaryFolder.getSiblingFile("Resources");
    const juce::File besideBinary = binaryFolder.getChildFile("Resources");
    // The in-bundle sibling is the default; the child folder is used only when the sibling is
    // missing and the child exists.
    return !inBundle.isDirectory() && besideBinary.isDirectory() ? besideBinary : inBundle;
}

// Passing juce::File() restores the real location, since the getters compare against an empty
// File.
void ModelManager::setSystemSupportRootForTesting(const juce::File& folder) {
    const juce::ScopedLock held(seamLock);
    systemRootOverride = folder;
}

void ModelManager::setBundleResourcesForTesting(const juce::File& folder) {
    const juce::ScopedLock held(seamLock);
    bundleResourcesOverride = folder;
}

}  // namespace talmera
