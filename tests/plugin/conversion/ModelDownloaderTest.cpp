/*
 * Tests ModelDownloader::fetchOne against a local ModelHost whose routes are configured by key
 * strings, and ModelDownloader::needs against files on disk. The fetch helper records every status
 * text passed to the callback, so a test can check the final error and the whole sequence of
 * messages. After a fetch, most tests check that no file matching "*.part*" is left in the models
 * folder. holdsPattern tells a whole file from a short or mixed one by its size and its repeating
 * bytes. The TLS fixture creates a one-day self-signed certificate with openssl and skips its
 * tests if that command fails.
 */
#include "ChildProcess.h"
#include "ModelHost.h"
#include "ScopedEnv.h"
#include "ScratchHome.h"

#include "conversion/ModelDownloader.h"
#include "conversion/ModelManager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace talmera {
namespace {

using test::ModelHost;
using test::ScratchHome;

// One mebibyte in bytes; for example, 3 * kMiB + 5 bytes with no announced length must end at "3
// MB".
constexpr juce::int64 kMiB = 1048576;
// Expected error when no usable answer arrives: no listener, an error status, too many redirects,
// a refused certificate or a refused redirect.
const char* const kFailed = "MODEL DOWNLOAD FAILED - CHECK INTERNET";
// Expected error when bytes arrived but fell short of minBytes or of the announced length,
// including an empty body.
const char* const kIncomplete = "MODEL DOWNLOAD INCOMPLETE - TRY AGAIN";

// Outcome of one fetchOne call: its return value, its error text and the status texts in the order
// they were sent.
struct Fetch {
    bool ok = false;
    juce::String error;
    juce::StringArray texts;  // every status text, in order
};

// Wraps fetchOne with the prefix "DL ", so every recorded text starts with it; an empty cancel is
// the default for tests that never stop a download.
Fetch fetch(const juce::String& name, const juce::File& dest, juce::int64 minBytes,
            const ModelDownloader::Cancel& cancel = {}) {
    Fetch result;
    result.ok = ModelDownloader::fetchOne(name, dest, minBytes, "DL ",
                                          [&](const juce::String& text) { result.texts.add(text); }, cancel,
                                          result.error);
    return result;
}

// The part files in the folder: none may stay behind.
std::string partFiles(const juce::File& folder) {
    // Joined with spaces, so a failing EXPECT_EQ against "" prints the names of the leftover part
    // files.
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.part*"))
        names.add(file.getFileName());
    return names.joinIntoString(" ").toStdString();
}

// The host's body pattern, so a whole file can be told from a mixed one.
bool holdsPattern(const juce::File& file, juce::int64 size) {
    juce::MemoryBlock bytes;
    // A read failure or a size mismatch rejects the file before any byte is compared.
    if (!file.loadFileAsData(bytes) || static_cast<juce::int64>(bytes.getSize()) != size) return false;
    const char* pattern = "QUENDA01";
    // Byte i must equal pattern[i % 8]; for example, byte 9 is compared with pattern[1], so an
    // interleaved or truncated body fails.
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (static_cast<const char*>(bytes.getData())[i] != pattern[i % 8]) return false;
    return true;
}

// The progress texts after "CONNECTING...": whole numbers with `unit`, each
// larger than the one before.
void expectRisingProgress(const juce::StringArray& texts, const juce::String& unit, int last) {
    // Needs at least the CONNECTING text and one progress text.
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts[0], "DL CONNECTING...");
    int previous = -1;
    for (int i = 1; i < texts.size(); ++i) {
        ASSERT_TRUE(texts[i].startsWith("DL ") && texts[i].endsWith(unit)) << texts[i];
        // Reads the integer after "DL "; for "DL 42%", getIntValue stops at the unit and gives 42.
        const int value = texts[i].fromFirstOccurrenceOf("DL ", false, false).getIntValue();
        // Strictly rising: the same value sent twice fails.
        EXPECT_GT(value, previous) << texts[i];
        previous = value;
    }
    // The last progress value must be exactly the expected end, for example 100 for percentages.
    EXPECT_EQ(previous, last);
}

// Each test gets a scratch home, a running ModelHost and the models folder inside that home.
class ModelDownloaderTest : public ::testing::Test {
protected:
    ScratchHome home;
    ModelHost host;
    juce::File models = home.models();

    // The folder is created here so that fetches can write into it; the test that needs a file in
    // its place deletes it first.
    void SetUp() override { ASSERT_TRUE(models.createDirectory()); }
};

TEST_F(ModelDownloaderTest, AnsweredTransfersAreJudgedByStatusSizeAndAnnouncedLength) {
    struct Case {
        const char* keys;
        juce::int64 minBytes;
        const char* error;  // empty when the file must arrive
    };
    // Keys describe the host's answer; the cases cover a good body, nine redirects, error
    // statuses, a body below minBytes, a connection closed before the announced length, and a
    // close with no length.
    const Case cases[] = {
        {"size=300000", 300000, ""},
        {"size=300000 redirects=9", 1, kFailed},
        {"status=404", 0, kFailed},
        {"status=500 size=300000", 1, kFailed},
        {"size=40000", 50000, kIncomplete},                           // complete, but below the floor
        {"size=60000 close=55000", 50000, kIncomplete},               // the floor passed, announced length not
        {"size=60000 length=none close=30000", 50000, kIncomplete},   // no length: only the floor judges
        {"size=0", 1, kIncomplete},
    };
    // A counter gives each case its own route and destination file, so no case sees another case's
    // file.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const juce::String name = "model" + juce::String(++n) + ".onnx";
        host.route("/" + name.toStdString(), c.keys);
        const juce::File dest = models.getChildFile(name);
        const Fetch result = fetch(name, dest, c.minBytes);
        // Success must match an empty expected error, and on failure the error text must match
        // exactly.
        EXPECT_EQ(result.ok, juce::String(c.error).isEmpty());
        EXPECT_EQ(result.error, result.ok ? juce::String() : juce::String(c.error));
        EXPECT_EQ(result.texts[0], "DL CONNECTING...");
        // On success the file must hold the 300000 pattern bytes; on failure no destination file
        // may exist at all.
        EXPECT_EQ(result.ok ? holdsPattern(dest, 300000) : dest.exists(), result.ok);
        EXPECT_EQ(partFiles(models), "");
    }
}

// Eight redirects succeed while nine fail in the table above; the request log shows the first GET
// plus eight hops.
TEST_F(ModelDownloaderTest, RedirectsAreFollowedUpToEight) {
    host.route("/eight.onnx", "size=10 redirects=8");
    ASSERT_TRUE(fetch("eight.onnx", models.getChildFile("eight.onnx"), 1).ok);
    const auto requests = host.requests();
    // 9 = 1 original request + 8 redirected ones.
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(requests.front(), "GET /eight.onnx");
    EXPECT_EQ(requests.back(), "GET /eight.onnx?hop=8");
}

TEST_F(ModelDownloaderTest, ProgressInWholePercentsOrMebibytes) {
    host.route("/sized.onnx", "size=" + std::to_string(5 * kMiB));
    const Fetch sized = fetch("sized.onnx", models.getChildFile("sized.onnx"), 1);
    ASSERT_TRUE(sized.ok) << sized.error;
    // With an announced length, progress is given in whole percents, rising to exactly 100.
    expectRisingProgress(sized.texts, "%", 100);

    // 3 MiB + 5 bytes with no length header: progress falls back to whole mebibytes.
    host.route("/unsized.onnx", "size=" + std::to_string(3 * kMiB + 5) + " length=none");
    const Fetch unsized = fetch("unsized.onnx", models.getChildFile("unsized.onnx"), 3 * kMiB);
    ASSERT_TRUE(unsized.ok) << unsized.error;
    expectRisingProgress(unsized.texts, " MB", 3);
    // The first progress text comes before one full mebibyte has arrived.
    EXPECT_EQ(unsized.texts[1], "DL 0 MB");
}

// An existing file at the destination is replaced by the downloaded body, not appended to.
TEST_F(ModelDownloaderTest, ANewDownloadReplacesTheOldFile) {
    const juce::File dest = models.getChildFile("rmvpe.onnx");
    ASSERT_TRUE(dest.replaceWithText("old"));
    host.route("/rmvpe.onnx", "size=1000");
    ASSERT_TRUE(fetch("rmvpe.onnx", dest, 1000).ok);
    EXPECT_TRUE(holdsPattern(dest, 1000));
}

TEST_F(ModelDownloaderTest, NoServerListening) {
    // Port 1 on the loopback address: the connection is refused, so only the CONNECTING text is
    // ever sent.
    ModelDownloader::setBaseAddressForTesting("http://127.0.0.1:1/");
    const Fetch result = fetch("x.onnx", models.getChildFile("x.onnx"), 1);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, kFailed);
    EXPECT_EQ(result.texts, juce::StringArray("DL CONNECTING..."));
}

// The route stalls the body; the stop flag is raised from another thread 500 ms after the fetch
// starts.
TEST_F(ModelDownloaderTest, AStalledServerGivesWayToAStopRequest) {
    host.route("/stall.onnx", "size=1000000 stall=100000");
    std::atomic<bool> stopAsked{false};
    std::chrono::steady_clock::time_point askedAt;
    std::thread asker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        askedAt = std::chrono::steady_clock::now();
        stopAsked = true;
    });
    // fetchOne polls the cancel callback, which must end the transfer while the server sends
    // nothing.
    const Fetch result = fetch("stall.onnx", models.getChildFile("stall.onnx"), 1, [&] { return stopAsked.load(); });
    // The wait is measured from the moment the stop was asked to the moment fetchOne returned.
    const auto waited = std::chrono::steady_clock::now() - askedAt;
    asker.join();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "DOWNLOAD CANCELLED");
    EXPECT_LT(waited, test::kPromptReturn);  // not the stall's one-minute limit
    EXPECT_EQ(partFiles(models), "");
}

// The models path is replaced by a plain file, so the destination cannot be written.
TEST_F(ModelDownloaderTest, AFileWhereTheFolderShouldBe) {
    ASSERT_TRUE(models.deleteRecursively());
    ASSERT_TRUE(models.replaceWithText("not a folder"));
    host.route("/contentvec_768l12.onnx", "size=1000");
    const Fetch result = fetch("contentvec_768l12.onnx", models.getChildFile("contentvec_768l12.onnx"), 1);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "CANNOT WRITE TO MODELS");
}

TEST_F(ModelDownloaderTest, AFullDiskEndsTheDownloadWithoutAPartFile) {
    host.route("/big.onnx", "size=" + std::to_string(2 * kMiB));
    const juce::File dest = models.getChildFile("big.onnx");
    // The file-size limit applies to the whole process: set it in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The 500000-byte limit is below the 2 MiB body, so the write fails partway through the
        // download.
        const rlimit limit{500000, 500000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const Fetch result = fetch("big.onnx", dest, 1);
        // _exit skips atexit handlers and stdio flushing inherited from the parent; exit status 0
        // means only the expected disk-full error was seen.
        if (!result.ok && result.error == "DISK FULL WHILE DOWNLOADING") ::_exit(0);
        std::fprintf(stderr, "ok=%d error=%s\n", result.ok, result.error.toRawUTF8());
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The parent requires a normal exit with status 0, then checks that the child's part file is
    // gone.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(partFiles(models), "");
}

// Two threads fetch the same file into the same destination at once.
TEST_F(ModelDownloaderTest, TwoDownloadsIntoOneFolderLeaveOneWholeFile) {
    host.route("/rmvpe.onnx", "size=" + std::to_string(4 * kMiB));
    const juce::File dest = models.getChildFile("rmvpe.onnx");
    Fetch first, second;
    std::thread other([&] { first = fetch("rmvpe.onnx", dest, kMiB); });
    second = fetch("rmvpe.onnx", dest, kMiB);
    other.join();
    EXPECT_TRUE(first.ok && second.ok) << first.error << " / " << second.error;
    // Both fetches succeed and the final file is one whole body, not a mix of the two writes.
    EXPECT_TRUE(holdsPattern(dest, 4 * kMiB));
    EXPECT_EQ(partFiles(models), "");
}

// Only part files of the name being fetched that are older than a day are removed: the fresh one
// and the one for another model stay.
TEST_F(ModelDownloaderTest, PartFilesOlderThanADayAreRemoved) {
    const juce::File stale = models.getChildFile("rmvpe.onnx.part99-1");
    const juce::File fresh = models.getChildFile("rmvpe.onnx.part98-1");
    const juce::File otherName = models.getChildFile("hubert.onnx.part97-1");
    for (const auto& file : {stale, fresh, otherName}) ASSERT_TRUE(file.replaceWithText("half"));
    const juce::Time twoDaysAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days(2);
    ASSERT_TRUE(stale.setLastModificationTime(twoDaysAgo));
    ASSERT_TRUE(otherName.setLastModificationTime(twoDaysAgo));
    host.route("/rmvpe.onnx", "size=100");
    ASSERT_TRUE(fetch("rmvpe.onnx", models.getChildFile("rmvpe.onnx"), 1).ok);
    EXPECT_FALSE(stale.exists());
    EXPECT_TRUE(fresh.exists());
    EXPECT_TRUE(otherName.exists());
}

// A self-signed certificate for 127.0.0.1, for a model host that speaks https.
class ModelDownloaderTls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(models.createDirectory());
        const auto made = test::runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                            "-keyout", key, "-out", cert});
        // GTEST_SKIP inside SetUp skips the test body without failing it.
        if (made.status != 0) GTEST_SKIP() << "no openssl: " << made.output;
    }

    ScratchHome home;
    juce::File models = home.models();
    std::string cert = home.folder("tls").getChildFile("cert.pem").getFullPathName().toStdString();
    std::string key = home.folder("tls").getChildFile("key.pem").getFullPathName().toStdString();
};

// Certificates are checked: a host whose certificate nobody vouches for gets
// no request for the file through.
TEST_F(ModelDownloaderTls, AnUntrustedCertificateIsRefused) {
    // Both variables are set only for this test's scope, before the https host is constructed.
    test::ScopedEnv certEnv("MODEL_HOST_CERT", cert);
    test::ScopedEnv keyEnv("MODEL_HOST_KEY", key);
    ModelHost host("https");
    host.route("/rmvpe.onnx", "size=1000");
    const Fetch result = fetch("rmvpe.onnx", models.getChildFile("rmvpe.onnx"), 1);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, kFailed);
    // No request is logged: the download stops before any GET reaches the host.
    EXPECT_TRUE(host.requests().empty());
    EXPECT_EQ(partFiles(models), "");
}

// A trusted https host may redirect, but never down to plain http: the file
// is not asked for there.
TEST_F(ModelDownloaderTls, ARedirectToPlainHttpIsRefused) {
    ModelHost plain;
    plain.route("/rmvpe.onnx", "size=1000");
    test::ScopedEnv certEnv("MODEL_HOST_CERT", cert);
    test::ScopedEnv keyEnv("MODEL_HOST_KEY", key);
    // Unlike the refusal test, this host is constructed with the certificate as its second
    // argument, and a two-hop https redirect then succeeds.
    ModelHost host("https", cert);
    host.route("/hops.onnx", "size=1000 redirects=2");
    const Fetch hops = fetch("hops.onnx", models.getChildFile("hops.onnx"), 1000);
    ASSERT_TRUE(hops.ok) << hops.error;

    // This route redirects to the plain http host.
    host.route("/rmvpe.onnx", "location=" + plain.address() + "rmvpe.onnx");
    const Fetch result = fetch("rmvpe.onnx", models.getChildFile("rmvpe.onnx"), 1);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, kFailed);
    // The log shows the first fetch's three requests and only the first GET of the second fetch;
    // the http location is never followed.
    EXPECT_EQ(host.requests(), (std::vector<std::string>{"GET /hops.onnx", "GET /hops.onnx?hop=1",
                                                         "GET /hops.onnx?hop=2", "GET /rmvpe.onnx"}));
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_FALSE(models.getChildFile("rmvpe.onnx").exists());
    EXPECT_EQ(partFiles(models), "");
}

TEST_F(ModelDownloaderTest, NeedsLooksForAModelOfTheNamesKind) {
    const juce::File beside = home.folder("voice");
    // A file named rmvpe_fp16.onnx in the models folder satisfies a request for rmvpe.onnx.
    ASSERT_TRUE(models.getChildFile("rmvpe_fp16.onnx").create());
    ASSERT_TRUE(beside.getChildFile("hubert_base.onnx").createDirectory());  // a folder is no model
    EXPECT_FALSE(ModelDownloader::needs(beside, "rmvpe.onnx"));
    EXPECT_TRUE(ModelDownloader::needs(beside, "RMVPE.onnx"));  // not "rmvpe": a content encoder
    EXPECT_TRUE(ModelDownloader::needs(beside, "contentvec_768l12.onnx"));
    // A differently spelt content encoder beside the voice satisfies contentvec_768l12.onnx.
    ASSERT_TRUE(beside.getChildFile("Vec-768-Layer-12.onnx").create());
    EXPECT_FALSE(ModelDownloader::needs(beside, "contentvec_768l12.onnx"));
}

}  // namespace
}  // namespace talmera
