#include "conversion/ModelDownloader.h"

#include "conversion/ModelManager.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace talmera {
namespace {

// The download folder of the model host; every file is its name appended.
constexpr const char* kModelHost = "https://models.quenda.audio/aux/";

constexpr long kConnectTimeoutMs = 20000;
constexpr long kMaxRedirects = 8;
// Pieces handed over by the transfer are at most this large, and the stop
// request is asked for at least every kPollMs, also while nothing arrives.
constexpr long kPieceBytes = 65536;
constexpr int kPollMs = 50;
// A transfer that delivers less than 1 byte per second for a minute has died.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr juce::int64 kMebibyte = 1048576;
constexpr juce::int64 kStalePartMs = 24LL * 60 * 60 * 1000;

const char* const kFailedText = "MODEL DOWNLOAD FAILED - CHECK INTERNET";

juce::CriticalSection addressLock;
juce::String addressOverride;
juce::String authorityOverride;

juce::String certificateAuthority() {
    const juce::ScopedLock held(addressLock);
    return authorityOverride;
}

// The models are parsed inside the host: the real host is reached over https
// only, redirects included. A test's loopback host may serve plain http, and
// then only that.
bool plainHttpHost(const juce::String& address) { return address.startsWith("http://"); }

// A part file of this process alone: other instances in the host share the
// process id, so a counter tells them apart.
juce::File newPartFile(const juce::File& dest) {
    static std::atomic<int> counter{0};
    return dest.getSiblingFile(dest.getFileName() + ".part" + juce::String(::getpid()) + "-" +
                               juce::String(++counter));
}

// Part files of this name left by a host that died mid-download.
void removeStaleParts(const juce::File& dest) {
    const juce::String prefix = dest.getFileName() + ".part";
    const juce::int64 now = juce::Time::currentTimeMillis();
    for (const auto& file : dest.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*"))
        if (file.getFileName().startsWith(prefix) && now - files::modificationMs(file) > kStalePartMs)
            file.deleteFile();
}

// One transfer into a part file, fed by the transfer's write callback.
class PartWriter {
public:
    PartWriter(const juce::File& dest, const juce::String& prefix, const ModelDownloader::Status& status)
        : part_(newPartFile(dest)), prefix_(prefix), status_(status) {}

    ~PartWriter() {
        closeFile();
        if (!kept_) ::unlink(part_.getFullPathName().toRawUTF8());
    }

    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    enum class Fault { none, badStatus, cannotOpen, cannotWrite };

    // Takes one piece of the body; false stops the transfer.
    bool take(CURL* curl, const char* bytes, std::size_t count) {
        if (fd_ < 0 && !begin(curl)) return false;
        while (count > 0) {
            const ssize_t n = ::write(fd_, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fault_ = Fault::cannotWrite;
                return false;
            }
            bytes += n;
            count -= static_cast<std::size_t>(n);
            received_ += n;
        }
        showProgress();
        return true;
    }

    // After the transfer: a body without a single byte still needs its file.
    // False when any step of the writing failed.
    bool finish(CURL* curl) {
        if (fd_ < 0 && fault_ == Fault::none && !begin(curl)) return false;
        return closeFile() && fault_ == Fault::none;
    }

    // Moves the whole file into place in one step.
    bool placeAs(const juce::File& dest) {
        if (std::rename(part_.getFullPathName().toRawUTF8(), dest.getFullPathName().toRawUTF8()) != 0) return false;
        kept_ = true;
        return true;
    }

    Fault fault() const { return fault_; }
    juce::int64 received() const { return received_; }
    juce::int64 total() const { return total_; }

private:
    bool begin(CURL* curl) {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 400) {
            fault_ = Fault::badStatus;
            return false;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        total_ = length;
        fd_ = ::open(part_.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) fault_ = Fault::cannotOpen;
        return fd_ >= 0;
    }

    bool closeFile() {
        if (fd_ < 0) return fault_ == Fault::none;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!closed && fault_ == Fault::none) fault_ = Fault::cannotWrite;
        return closed;
    }

    // Whole percents, or whole mebibytes without a length from the server.
    void showProgress() {
        if (total_ > 0) {
            const juce::int64 percent = received_ * 100 / total_;
            if (percent != lastShown_) status_(prefix_ + juce::String(percent) + "%");
            lastShown_ = percent;
        } else {
            const juce::int64 mebibytes = received_ / kMebibyte;
            if (mebibytes != lastShown_) status_(prefix_ + juce::String(mebibytes) + " MB");
            lastShown_ = mebibytes;
        }
    }

    juce::File part_;
    const juce::String& prefix_;
    const ModelDownloader::Status& status_;
    int fd_ = -1;
    bool kept_ = false;
    Fault fault_ = Fault::none;
    juce::int64 received_ = 0;
    juce::int64 total_ = -1;
    juce::int64 lastShown_ = -1;
};

std::size_t takePiece(char* bytes, std::size_t size, std::size_t count, void* context) {
    auto* target = static_cast<std::pair<PartWriter*, CURL*>*>(context);
    // Any count other than the one given stops the transfer.
    return target->first->take(target->second, bytes, size * count) ? size * count : 0;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// Runs the transfer, asking `cancel` between short waits for the network.
// False when cancelled; a failed transfer is judged by what it delivered.
bool transfer(CURL* easy, const ModelDownloader::Cancel& cancel) {
    MultiHandle multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return true;
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), easy};
    for (;;) {
        if (cancel && cancel()) return false;
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK || running == 0) return true;
        if (curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) return true;
    }
}

bool configure(CURL* easy, const juce::String& address, std::pair<PartWriter*, CURL*>& target) {
    const auto set = [&](CURLoption option, auto value) { return curl_easy_setopt(easy, option, value) == CURLE_OK; };
    const juce::String authority = certificateAuthority();
    if (authority.isNotEmpty() && !set(CURLOPT_CAINFO, authority.toRawUTF8())) return false;
    const bool plain = plainHttpHost(address);
    return set(CURLOPT_URL, address.toRawUTF8()) && set(CURLOPT_NOSIGNAL, 1L) &&
           set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, kMaxRedirects) &&
#if LIBCURL_VERSION_NUM >= 0x075500
           set(CURLOPT_PROTOCOLS_STR, plain ? "http" : "https") &&
           set(CURLOPT_REDIR_PROTOCOLS_STR, plain ? "http" : "https") &&
#else
           set(CURLOPT_PROTOCOLS, plain ? CURLPROTO_HTTP : CURLPROTO_HTTPS) &&
           set(CURLOPT_REDIR_PROTOCOLS, plain ? CURLPROTO_HTTP : CURLPROTO_HTTPS) &&
#endif
           set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) && set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes) &&
           set(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds) && set(CURLOPT_BUFFERSIZE, kPieceBytes) &&
           set(CURLOPT_USERAGENT, "QUENDA") && set(CURLOPT_WRITEFUNCTION, &takePiece) &&
           set(CURLOPT_WRITEDATA, static_cast<void*>(&target));
}

}  // namespace

bool ModelDownloader::needs(const juce::File& dir, const juce::String& name) {
    const juce::File found = name.startsWith("rmvpe")
        ? ModelManager::findFirst(dir, {"rmvpe*.onnx"})
        : ModelManager::findFirst(dir, {"contentvec*.onnx", "content_vec*.onnx", "vec-*-layer-*.onnx", "hubert*.onnx"});
    return !files::existsAsFile(found);
}

bool ModelDownloader::fetchOne(const juce::String& name, const juce::File& dest, juce::int64 minBytes,
                               const juce::String& prefix, const Status& status, const Cancel& cancel,
                               juce::String& error) {
    status(prefix + "CONNECTING...");
    removeStaleParts(dest);

    EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
    PartWriter writer(dest, prefix, status);
    std::pair<PartWriter*, CURL*> target{&writer, easy.get()};
    if (!easy || !configure(easy.get(), baseAddress() + name, target)) {
        error = kFailedText;
        return false;
    }
    if (!transfer(easy.get(), cancel)) {
        error = "DOWNLOAD CANCELLED";
        return false;
    }

    // The server answered with the file (redirects followed), or the body
    // already began to arrive.
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    const bool answered = writer.fault() != PartWriter::Fault::none || writer.received() > 0 || (code >= 200 && code < 300);
    if (writer.fault() == PartWriter::Fault::badStatus || !answered) {
        error = kFailedText;
        return false;
    }
    if (!writer.finish(easy.get())) {
        switch (writer.fault()) {
        case PartWriter::Fault::cannotOpen:
            error = "CANNOT WRITE TO " + dest.getParentDirectory().getFileName().toUpperCase();
            break;
        default: error = "DISK FULL WHILE DOWNLOADING"; break;
        }
        return false;
    }
    // A transfer that broke off after the first bytes is judged by its size.
    if (writer.received() < minBytes || (writer.total() > 0 && writer.received() < writer.total())) {
        error = "MODEL DOWNLOAD INCOMPLETE - TRY AGAIN";
        return false;
    }
    if (!writer.placeAs(dest)) {
        error = "CANNOT WRITE MODEL FILE";
        return false;
    }
    return true;
}

juce::String ModelDownloader::baseAddress() {
    const juce::ScopedLock held(addressLock);
    return addressOverride.isNotEmpty() ? addressOverride : juce::String(kModelHost);
}

void ModelDownloader::setBaseAddressForTesting(const juce::String& address, const juce::String& authority) {
    const juce::ScopedLock held(addressLock);
    addressOverride = address;
    authorityOverride = authority;
}

}  // namespace talmera
