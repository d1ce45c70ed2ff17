#include "Fixtures.h"
#include "ProcessorFixture.h"
#include "WrappedBlob.h"
#include "processor/UiState.h"
#include "conversion/AudioFiles.h"

#include <vector>

namespace talmera::test {
namespace {

// Every take is 512 frames, so every region this fixture adds is 512 samples long.
constexpr int kFrames = 512;

juce::MemoryBlock saved(TalmeraAudioProcessor& processor) {
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob;
}

void restore(TalmeraAudioProcessor& processor, const juce::MemoryBlock& blob) {
    processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
}

// Wraps XML in the same binary framing the processor reads, so a case can edit a saved document
// and feed it back.
juce::MemoryBlock blobOf(const juce::XmlElement& xml) {
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(xml, blob);
    return blob;
}

// Returns null when the blob does not unwrap to XML, which the malformed cases rely on.
std::unique_ptr<juce::XmlElement> documentOf(const juce::MemoryBlock& blob) {
    return juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
}

// A session folder with takes and converted takes, and a voice model file.
class ProcessorState : public ProcessorTest {
protected:
    ProcessorState() {
        EXPECT_TRUE(session.createDirectory().wasOk());
        EXPECT_TRUE(model.create().wasOk());
    }

    // A converted region whose capture and converted take are on disk; its
    // converted sample k is `level`.
    std::shared_ptr<Region> addTake(std::int64_t start, double rate, float level, int number,
                                    int status = Region::Converted) {
        const auto capture = session.getChildFile("capture_" + juce::String(number) + ".wav");
        // Capture and take share a number; the capture stays silent and only the take carries
        // `level`.
        const auto take = session.getChildFile("capture_" + juce::String(number) + "_Alto_r1.wav");
        juce::AudioBuffer<float> audio(1, kFrames);
        audio.clear();
        EXPECT_TRUE(io::writeWav(capture, audio, rate));
        for (int i = 0; i < kFrames; ++i) audio.setSample(0, i, level);
        EXPECT_TRUE(io::writeWav(take, audio, rate));
        auto region = processor->regions.add(start, kFrames, rate, capture);
        // The converted file, buffer and status are set under the store's lock, after add has
        // returned the region.
        const juce::ScopedLock lock(processor->regions.mutex);
        region->convertedFile = take;
        region->converted = std::make_shared<juce::AudioBuffer<float>>(audio);
        region->status = status;
        return region;
    }

    // Lets the parameter changes made so far settle, as a running session does
    // before it is saved.
    void settle(TalmeraAudioProcessor& p) {
        // Static so the captureless lambda can read it; setting it 1000 ms past the last parameter
        // change lets timerCallback treat the pending change as settled.
        static std::atomic<juce::uint32> clock{0};
        p.millisecondClock = [] { return clock.load(); };
        clock = p.lastParamChangeMs.load() + 1000;
        p.timerCallback();
    }

    // The processor's parameters, folder, model and regions, to compare.
    juce::String fingerprint(TalmeraAudioProcessor& p) const {
        juce::String text = p.getSessionDir().getFullPathName() + "|" + p.engine.getModelFile().getFullPathName();
        // Parameters enter as normalised values and regions as id, start, length and status, so
        // any change a restore makes shows up in the string.
        for (auto* parameter : p.getParameters()) text << "|" << parameter->getValue();
        for (const auto& r : p.regions.getAll())
            text << "|" << r->id << ":" << r->start << ":" << r->length << ":" << r->status.load();
        return text;
    }

    ScratchDir scratch;
    juce::File root{scratch.path().string()};
    juce::File session = root.getChildFile("sess_1733000000000");
    juce::File model = root.getChildFile("Alto.onnx");
};

TEST_F(ProcessorState, TheDocumentAsSaved) {
    processor->setSessionDir(session);
    processor->setModelFile(model);
    // A start beyond the 32-bit range and a fractional rate, both of which must survive being
    // written as text.
    const auto region = addTake(5'000'000'000LL, 88200.5, 0.5f, 1);
    const auto doc = documentOf(saved(*processor));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->getTagName(), "TALMERA_STATE");
    // The root carries exactly two attributes, sessionDir then modelPath, and exactly two
    // children, PARAMS then REGIONS; PARAMS repeats modelPath and holds the seven parameters.
    ASSERT_EQ(doc->getNumAttributes(), 2);
    EXPECT_EQ(doc->getAttributeName(0), "sessionDir");
    EXPECT_EQ(doc->getAttributeValue(0), session.getFullPathName());
    EXPECT_EQ(doc->getAttributeName(1), "modelPath");
    EXPECT_EQ(doc->getAttributeValue(1), model.getFullPathName());
    ASSERT_EQ(doc->getNumChildElements(), 2);
    const auto* params = doc->getChildElement(0);
    EXPECT_EQ(params->getTagName(), "PARAMS");
    EXPECT_EQ(params->getStringAttribute("modelPath"), model.getFullPathName());
    EXPECT_EQ(params->getNumChildElements(), 7);
    const auto* regions = doc->getChildElement(1);
    EXPECT_EQ(regions->getTagName(), "REGIONS");
    ASSERT_EQ(regions->getNumChildElements(), 1);
    // A region is written as one element with start, length, sr, dry, conv and a status word such
    // as "converted".
    EXPECT_EQ(regions->getChildElement(0)->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()),
              "<REGION start=\"5000000000\" length=\"512\" sr=\"88200.5\" dry=\"" +
                  region->dryFile.getFullPathName() + "\" conv=\"" + region->convertedFile.getFullPathName() +
                  "\" status=\"converted\"/>");
}

TEST_F(ProcessorState, RoundTripToAFreshInstancePlaysAtOnce) {
    processor->setSessionDir(session);
    processor->setModelFile(model);
    setParameter(*processor, "pitch", -5.0f);
    setParameter(*processor, "drywet", 100.0f);
    settle(*processor);
    addTake(5'000'000'000LL, 44100.0, 0.25f, 1);
    addTake(9'000'000'000LL, 88200.5, 0.75f, 2);
    const auto blob = saved(*processor);

    TalmeraAudioProcessor other;
    // The generation read before the restore must be the same after it, and paramsDirty must stay
    // false, so loading values counts as no parameter change.
    const int generation = other.engine.paramsGeneration.load();
    restore(other, blob);
    EXPECT_EQ(other.getSessionDir(), session);
    EXPECT_EQ(other.engine.getModelFile(), model);
    EXPECT_EQ(other.engine.getParams().pitch, -5);
    EXPECT_EQ(other.engine.paramsGeneration.load(), generation);
    EXPECT_FALSE(other.paramsDirty.load());
    // Regions come back Converted with progress 1, so the UI shows Ready without any conversion.
    EXPECT_EQ(other.getUiState(), UiState::Ready);
    const auto all = other.regions.getAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->start, 5'000'000'000LL);
    EXPECT_EQ(all[0]->sampleRate, 44100.0);
    EXPECT_EQ(all[1]->start, 9'000'000'000LL);
    EXPECT_EQ(all[1]->sampleRate, 88200.5);
    for (const auto& r : all) {
        EXPECT_EQ(r->status.load(), Region::Converted);
        EXPECT_EQ(r->progress.load(), 1.0f);
    }

    other.setPlayHead(&playHead);
    other.prepareToPlay(44100.0, 256);
    playHead.timeInSamples = 5'000'000'100LL;
    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    juce::MidiBuffer midi;
    // The block is silent and starts 100 samples into the 44.1 kHz take, so the 0.25 on both
    // channels comes wholly from the restored converted file.
    other.processBlock(block, midi);
    EXPECT_FLOAT_EQ(block.getSample(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(block.getSample(1, 255), 0.25f);
}

TEST_F(ProcessorState, MalformedBlobsChangeNothing) {
    processor->setSessionDir(session);
    processor->setModelFile(model);
    setParameter(*processor, "pitch", 4.0f);
    addTake(1000, 48000.0, 0.5f, 1);
    const auto before = fingerprint(*processor);

    auto wrongMagic = saved(*processor);
    // Flips the lowest bit of the first byte of an otherwise valid blob.
    static_cast<char*>(wrongMagic.getData())[0] ^= 1;
    auto lengthZero = saved(*processor);
    // Zeroes the second 32-bit word, the field this case treats as the length.
    static_cast<juce::uint32*>(lengthZero.getData())[1] = 0;
    std::string deep;
    // 100000 nested, never-closed root tags.
    for (int i = 0; i < 100000; ++i) deep += "<TALMERA_STATE>";
    // Each blob must leave the fingerprint exactly as it was before.
    const struct {
        const char* what;
        juce::MemoryBlock blob;
    } cases[] = {
        {"8 bytes", juce::MemoryBlock(saved(*processor).getData(), 8)},
        {"wrong magic", wrongMagic},
        {"length 0", lengthZero},
        {"unparsable text", wrappedBlob("<TALMERA_STATE><PARAMS>")},
        {"deep nesting", wrappedBlob(deep)},
    };
    for (const auto& c : cases) {
        restore(*processor, c.blob);
        EXPECT_EQ(fingerprint(*processor), before) << c.what;
    }
}

// The root tag name is not checked: a renamed root still restores pitch 9.
TEST_F(ProcessorState, AnotherRootNameRestores) {
    setParameter(*processor, "pitch", 9.0f);
    auto doc = documentOf(saved(*processor));
    doc->setTagName("SOMETHING_ELSE");
    TalmeraAudioProcessor other;
    restore(other, blobOf(*doc));
    EXPECT_EQ(other.apvts.getRawParameterValue("pitch")->load(), 9.0f);
}

TEST_F(ProcessorState, AModelTheDocumentCannotGiveKeepsTheModel) {
    const auto wav = root.getChildFile("voice.wav");
    ASSERT_TRUE(wav.create().wasOk());
    // A removed attribute, a missing .onnx, an existing .wav and a bare relative name each leave
    // the model set earlier, both in the engine and in apvts state.
    for (const juce::String& path : {juce::String(), root.getChildFile("gone.onnx").getFullPathName(),
                                    wav.getFullPathName(), juce::String("Alto.onnx")}) {
        processor->setModelFile(model);
        auto doc = documentOf(saved(*processor));
        if (path.isEmpty())
            doc->removeAttribute("modelPath");
        else
            doc->setAttribute("modelPath", path);
        TalmeraAudioProcessor other;
        const juce::File previous = root.getChildFile("previous.pth");
        other.setModelFile(previous);
        restore(other, blobOf(*doc));
        EXPECT_EQ(other.engine.getModelFile(), previous) << path;
        EXPECT_EQ(other.apvts.state["modelPath"].toString(), previous.getFullPathName()) << path;
    }
}

TEST_F(ProcessorState, HostileValuesAreNotTaken) {
    processor->setSessionDir(session);
    addTake(1000, 48000.0, 0.5f, 1);
    auto doc = documentOf(saved(*processor));
    // The edited document asks for sessionDir "/etc", index "nan", a dry file outside the session,
    // and an extra REGION that has only a conv path.
    doc->setAttribute("sessionDir", "/etc");
    for (auto* param : doc->getChildByName("PARAMS")->getChildIterator())
        if (param->getStringAttribute("id") == "index") param->setAttribute("value", "nan");
    auto* region = doc->getChildByName("REGIONS")->getChildElement(0);
    region->setAttribute("dry", "/home/someone/Music/mix.wav");
    doc->getChildByName("REGIONS")->createNewChildElement("REGION")->setAttribute("conv", "/etc/passwd");

    TalmeraAudioProcessor other;
    setParameter(other, "index", 0.2f);
    restore(other, blobOf(*doc));
    // The folder is refused and stays empty; index falls back to its default rather than keeping
    // the 0.2 set before; the extra region is dropped while the edited one is kept.
    EXPECT_EQ(other.getSessionDir(), juce::File());
    EXPECT_FLOAT_EQ(other.apvts.getRawParameterValue("index")->load(), 0.75f);  // the default
    const auto all = other.regions.getAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->dryFile, juce::File());  // plays, but has no capture to convert again
    EXPECT_EQ(all[0]->status.load(), Region::Converted);
}

TEST_F(ProcessorState, ARestoreConvertsNothingAgain) {
    setParameter(*processor, "pitch", 6.0f);
    setParameter(*processor, "index", 0.4f);
    settle(*processor);
    addTake(1000, 48000.0, 0.5f, 1);
    const auto blob = saved(*processor);

    TalmeraAudioProcessor other;  // starts from the defaults, as a reopened project does
    // Static so the captureless lambda can read it; each tick below moves it on by 50 ms, 1000 ms
    // in all.
    static std::atomic<juce::uint32> now{1000};
    other.millisecondClock = [] { return now.load(); };
    const int generation = other.engine.paramsGeneration.load();
    restore(other, blob);
    // What a host's wrapper does next: report the restored values back.
    setParameter(other, "pitch", 6.0f);
    setParameter(other, "index", 0.4f);
    for (int tick = 0; tick < 20; ++tick) {
        now += 50;
        other.timerCallback();
    }
    EXPECT_EQ(other.engine.paramsGeneration.load(), generation);
    EXPECT_EQ(other.regions.getAll()[0]->status.load(), Region::Converted);
}

TEST_F(ProcessorState, SavedWhileAChangeWaitsTheRegionsAreStale) {
    addTake(1000, 48000.0, 0.5f, 1);
    // A change that has not settled yet marks paramsDirty, so the save writes the region as
    // "stale".
    setParameter(*processor, "pitch", 2.0f);
    ASSERT_TRUE(processor->paramsDirty.load());
    const auto doc = documentOf(saved(*processor));
    EXPECT_EQ(doc->getChildByName("REGIONS")->getChildElement(0)->getStringAttribute("status"), "stale");

    TalmeraAudioProcessor other;
    stopConversionThread(other);  // a restored stale region is otherwise taken up at once
    restore(other, saved(*processor));
    // The restored region stays Stale, and the UI shows Processing.
    EXPECT_EQ(other.regions.getAll()[0]->status.load(), Region::Stale);
    EXPECT_EQ(other.getUiState(), UiState::Processing);
}

}  // namespace
}  // namespace talmera::test
