#pragma once
// Where the plug-in keeps and looks for its files (the documents folder and
// its sub-folders, the skeleton folders, an index beside a checkpoint, the
// interpreter of the external converter), and the checkpoint summaries with
// the short labels the model menu shows.
//
// Static functions only. `inspect` and `badge` share one cache under one lock
// and may be called from the message thread and the conversion thread at
// once; the lock is never held while a file is read. The other functions keep
// no state and only read the file system.
//
// Name patterns match without regard to case (as on macOS); the files found
// are the ones on disk, named exactly as they are.

#include "pth/PthInfo.h"

#include <juce_core/juce_core.h>

#include <initializer_list>

namespace talmera {

class ModelManager {
public:
    // The user's Documents folder, child "QUENDA". Nothing is created. The
    // first call in a process moves an older Documents/Talmera folder there
    // when no QUENDA folder exists yet; later calls never try again.
    static juce::File rootFolder();

    // The first file matching one of `patterns`, looked for in `dir` and then
    // in the root folder's "Models": per folder the patterns in order, the
    // first pattern that matches anything decides, its matches sorted by full
    // path ignoring case. Empty when nothing matches.
    static juce::File findFirst(const juce::File& dir, std::initializer_list<const char*> patterns);

    // The first skeleton that fits the checkpoint: `frames` 0 asks for a
    // dynamic-shape skeleton, any other value for a fixed one of that block
    // length (a block of 0 or less counts as 1200). Bundle, application
    // support, system-wide and the user's folders, in that order. Empty for a
    // checkpoint that is not readable or not pitch-guided.
    static juce::File findSkeletonFor(const pth::PthInfo& info, int frames);

    // The faiss index beside a checkpoint: the first ".index" file whose name
    // contains the checkpoint's stem (ignoring case), else the only one there.
    static juce::File findIndexBeside(const juce::File& model);

    // The interpreter for the external converter: a private one, then
    // $TALMERA_PYTHON, then the usual system places; the bare "python3" when
    // none of them is there.
    static juce::String findConverterPython();

    // The checkpoint's summary, read once per path, size and modification
    // time (a failed read is remembered too). Reads only the checkpoint's
    // zip directory and pickle, not its tensors.
    static pth::PthInfo inspect(const juce::File& model);

    // Short upper-case label of a checkpoint ("V2 40K", "V1 48K NO-F0",
    // "UNREADABLE"); empty for anything but a ".pth" file.
    static juce::String badge(const juce::File& model);

    // The system-wide counterpart of the user's application-support folder
    // ("/Library/Application Support" on macOS, "/usr/local/share" elsewhere),
    // child `name`.
    static juce::File systemSupport(const char* name);
    // The Resources folder of the bundle the plug-in runs from (beside the
    // binary's folder, or inside it for bundles that keep the binary on top).
    static juce::File bundleResources();

    // Test seams: replace the system-wide folder and the bundle's Resources
    // folder. An empty file restores the real one.
    static void setSystemSupportRootForTesting(const juce::File& folder);
    static void setBundleResourcesForTesting(const juce::File& folder);
};

namespace files {

// The path is not empty, exists and is not a folder.
bool existsAsFile(const juce::File& file);

// Modification time in ms since 1970 (0 when the file cannot be examined),
// from the file system's own sub-second time.
juce::int64 modificationMs(const juce::File& file);

// "<full path>|<size>|<modification ms>": changes when the file is replaced
// or touched under the same name.
juce::String stampKey(const juce::File& file);

// The files of `dir` (not sub-folders, not recursively) whose names match
// the wildcard `pattern` ignoring case, sorted by full path ignoring case.
juce::Array<juce::File> matchingFiles(const juce::File& dir, const juce::String& pattern);

}  // namespace files

}  // namespace talmera
