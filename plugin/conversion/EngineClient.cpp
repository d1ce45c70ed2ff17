#include "EngineClient.h"

#include "DecimalText.h"
#include "LineProtocol.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace talmera {
namespace {

constexpr int kGreetingTimeoutMs = 10000;
constexpr int kReplyPauseMs = 40;
constexpr int kReadChunk = 4096;
// Exit polls of `stop`: 21 polls 10 ms apart, about 200 ms in all.
constexpr int kExitPolls = 21;
constexpr int kExitPollPauseMs = 10;
// A reply line is kept up to the protocol's line limit and the rest of a
// longer line is dropped, so a runaway engine cannot grow the buffer. The head
// is kept rather than the whole line dropped: a long Error line of the running
// job must still end it.
constexpr std::size_t kMaxReplyLine = kMaxCommandLine;

std::string utf8(const juce::String& text) { return text.toStdString(); }

juce::String fromUtf8(const std::string& text) {
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

juce::String fullPathOrNone(const juce::File& file) {
    return file == juce::File() ? juce::String("-") : file.getFullPathName();
}

EngineClient::Result failure(bool crashed, const char* error) {
    EngineClient::Result result;
    result.crashed = crashed;
    result.error = error;
    return result;
}

}  // namespace

EngineClient::~EngineClient() { stop(); }

juce::File EngineClient::findDaemon() {
    const juce::String configured = juce::SystemStats::getEnvironmentVariable("QUENDA_CONVD", {});
    if (configured.isNotEmpty()) {
        if (juce::File::isAbsolutePath(configured) || configured.startsWithChar('~')) return juce::File(configured);
        return juce::File::getCurrentWorkingDirectory().getChildFile(configured);
    }
    // The VST3 binary sits one folder below its bundle's Resources; the LV2
    // binary sits at the top of its bundle, Resources beside it.
    const auto binaryFolder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    const auto inBundle = binaryFolder.getSiblingFile("Resources").getChildFile("talmera-convd");
    const auto besideBinary = binaryFolder.getChildFile("Resources").getChildFile("talmera-convd");
    return !inBundle.existsAsFile() && besideBinary.existsAsFile() ? besideBinary : inBundle;
}

juce::String EngineClient::nextJobId() { return juce::String(++jobCounter); }

void EngineClient::abandon() noexcept {
    abandoned.store(true);
    wake.signal();
}

EngineClient::Result EngineClient::finishAbandoned() {
    stop();
    Result result;
    result.cancelled = true;
    return result;
}

bool EngineClient::startEngine() {
    stop();
    if (!process.start(utf8(findDaemon().getFullPathName()))) return false;
    lineBuffer.clear();
    std::string greeting;
    if (readLine(greeting, kGreetingTimeoutMs) && greeting.compare(0, 5, "READY") == 0) return true;
    stop();
    return false;
}

EngineClient::Result EngineClient::runJob(const juce::StringArray& fields, const juce::String& jobId,
                                          const Progress& progress, const Cancel& cancel) {
    std::vector<std::string> wireFields;
    for (const auto& field : fields) wireFields.push_back(utf8(field));
    const std::string id = utf8(jobId);
    if (std::any_of(wireFields.begin(), wireFields.end(),
                    [](const std::string& field) { return containsTabOrNewline(field); }))
        return failure(false, "path contains a tab/newline");
    // The engine would read a longer line in pieces, each taken for a command.
    const std::string line = joinFields(wireFields);
    if (line.size() > kMaxCommandLine) return failure(false, "command line too long");
    if (abandoned.load()) return finishAbandoned();

    if (!process.running() && !startEngine()) {
        if (abandoned.load()) return finishAbandoned();
        return failure(true, "engine process would not start");
    }
    if (!process.writeAll(line + "\n")) {
        // The engine has gone or no longer reads: the next job starts afresh.
        stop();
        return failure(true, "engine process is gone");
    }

    // From here on a death is the job's: the engine had it.
    Result result;
    result.taken = true;
    const auto diedOnJob = [&result] {
        result.crashed = true;
        result.error = "engine process crashed";
        return result;
    };
    bool cancelSent = false;
    for (;;) {
        if (abandoned.load()) return finishAbandoned();
        std::string text;
        if (readLine(text, kReplyPauseMs)) {
            if (takeReply(parseReply(text), id, progress, result)) return result;
            continue;
        }
        if (abandoned.load()) return finishAbandoned();
        if (outputEnded) {
            // The engine closed its output: it is dying or broken. Give its exit
            // a moment to be collected instead of spinning on the end of file.
            if (!process.waitForExit(kExitPolls, kExitPollPauseMs)) stop();
            return diedOnJob();
        }
        if (!process.running()) return diedOnJob();
        if (!cancelSent && cancel && cancel()) {
            process.writeAll("CANCEL\t" + id + "\n");  // a failure shows as the engine's death
            cancelSent = true;
        }
    }
}

bool EngineClient::takeReply(const Reply& reply, const std::string& jobId, const Progress& progress,
                             Result& result) {
    if (!reply.hasJobId || reply.jobId != jobId) return false;  // older jobs' lines and noise
    const auto& rest = reply.rest;
    if (reply.kind == ReplyKind::Progress) {
        if (!rest.empty() && progress) progress(static_cast<float>(readInt(rest[0])) / 100.0f);
        return false;
    }
    if (reply.kind == ReplyKind::Error) {
        // The allocator's own words mean nothing on the face.
        result.outOfMemory = !rest.empty() && rest[0] == kOutOfMemoryMessage;
        result.error = result.outOfMemory ? juce::String("out of memory")
                       : rest.empty()     ? juce::String("engine error")
                                          : fromUtf8(rest[0]);
        return true;
    }
    if (reply.kind != ReplyKind::Done) return false;
    if (!rest.empty() && rest[0] == "cancelled") {
        result.cancelled = true;
        return true;
    }
    result.ok = true;
    if (!rest.empty()) result.modelRate = readDouble(rest[0]);
    if (rest.size() > 1) result.provider = fromUtf8(rest[1]);
    return true;
}

bool EngineClient::readLine(std::string& line, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto lf = lineBuffer.find('\n');
        if (lf != std::string::npos) {
            line.assign(lineBuffer, 0, lf);  // a CR before the LF is parseReply's to drop
            lineBuffer.erase(0, lf + 1);
            return true;
        }
        if (outputEnded || abandoned.load()) return false;
        // Bounded by the whole call, so a flood without line ends cannot hold
        // the caller here.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        char chunk[kReadChunk];
        std::size_t got = 0;
        switch (process.read(chunk, sizeof chunk, got, static_cast<int>(left), wake.fd())) {
            case SpawnedProcess::ReadResult::data: appendOutput({chunk, got}); break;
            case SpawnedProcess::ReadResult::timeout: return false;
            case SpawnedProcess::ReadResult::ended: outputEnded = true; return false;
        }
    }
}

void EngineClient::appendOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto lf = bytes.find('\n');
        const bool endsLine = lf != std::string_view::npos;
        const std::string_view content = bytes.substr(0, endsLine ? lf : bytes.size());
        bytes.remove_prefix(endsLine ? lf + 1 : bytes.size());
        if (!discardingLine) {
            const auto lastLf = lineBuffer.rfind('\n');
            const std::size_t partial = lastLf == std::string::npos ? lineBuffer.size() : lineBuffer.size() - lastLf - 1;
            std::size_t room = kMaxReplyLine > partial ? kMaxReplyLine - partial : 0;
            discardingLine = content.size() > room;
            // Cut before a character, not inside one: the head may be shown.
            if (discardingLine)
                while (room > 0 && (static_cast<unsigned char>(content[room]) & 0xC0) == 0x80) --room;
            lineBuffer.append(content.substr(0, room));
        }
        if (endsLine) {
            lineBuffer.push_back('\n');
            discardingLine = false;
        }
    }
}

EngineClient::Result EngineClient::convert(const juce::File& inputWav, const juce::File& outputWav,
                                           const juce::File& contentModel, const juce::File& voiceModel,
                                           const juce::File& pitchModel, const juce::File& indexBank,
                                           const juce::String& variants, int transpose, float indexRate,
                                           float protectAmount, int accel, int threads, const Progress& progress,
                                           const Cancel& cancel) {
    const juce::String jobId = nextJobId();
    juce::StringArray fields;
    fields.add("CONVERT");
    fields.add(jobId);
    fields.add(inputWav.getFullPathName());
    fields.add(outputWav.getFullPathName());
    fields.add(contentModel.getFullPathName());
    fields.add(voiceModel.getFullPathName());
    fields.add(fullPathOrNone(pitchModel));
    fields.add(fullPathOrNone(indexBank));
    fields.add(decimalInteger(transpose));
    fields.add(fixedFourDecimals(indexRate));
    fields.add(fixedFourDecimals(protectAmount));
    fields.add(decimalInteger(accel));
    fields.add("0");   // zeroRnd
    fields.add("11");  // windowSeconds
    fields.add("1");   // crossfadeSeconds
    fields.add("0");   // outputRate: keep the input's
    fields.add(decimalInteger(threads));
    fields.add(variants.isEmpty() ? juce::String("-") : variants);
    return runJob(fields, jobId, progress, cancel);
}

EngineClient::Result EngineClient::bake(const juce::File& checkpoint, const juce::File& skeleton,
                                        const juce::File& outputModel) {
    const juce::String jobId = nextJobId();
    juce::StringArray fields;
    fields.add("BAKE");
    fields.add(jobId);
    fields.add(checkpoint.getFullPathName());
    fields.add(skeleton.getFullPathName());
    fields.add(outputModel.getFullPathName());
    return runJob(fields, jobId, {}, {});
}

void EngineClient::stop() {
    if (process.hasChild()) process.writeAll("QUIT\n");
    process.closePipes();
    if (process.hasChild() && !process.waitForExit(kExitPolls, kExitPollPauseMs)) process.kill();
    lineBuffer.clear();
    outputEnded = false;
    discardingLine = false;
}

}  // namespace talmera
