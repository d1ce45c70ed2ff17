/*
 * Tests the processor's fixed host-facing answers through the ProcessorTest fixture: accepted bus
 * layouts, the seven parameters and their ranges, program and bus replies, the state right after
 * construction, and the saved state blob. Values are changed through setParameter, which converts
 * to the normalised range and notifies the host, and are then read back from the raw apvts value,
 * from currentParams or from the engine's params. The state cases save with getStateInformation
 * and load into a second instance, or into the same one, to see what survives.
 */
#include "ProcessorFixture.h"

#include <vector>

namespace talmera::test {
namespace {

using Set = juce::AudioChannelSet;

TEST_F(ProcessorTest, AcceptsOnlyMatchingMonoOrStereoLayouts) {
    struct Case {
        Set in, out;
        bool accepted;
    };
    // Only equal input and output sets that are mono or stereo pass; differing widths, a surround
    // set, or a disabled bus on either side are refused.
    const std::vector<Case> cases = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::stereo(), Set::disabled(), false},
        {Set::disabled(), Set::disabled(), false},
    };
    for (const auto& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    juce::AudioProcessor::BusesLayout empty;
    // A layout with no buses at all is refused as well.
    EXPECT_FALSE(processor->checkBusesLayoutSupported(empty));
}

TEST_F(ProcessorTest, ListsTheSevenParametersInOrder) {
    struct Expected {
        const char* id;
        const char* name;
        float minimum, maximum, interval, defaultValue;
    };
    // Rows are in host order: id, display name, range start, end, step and default; each default
    // is checked twice, once through the parameter's normalised default and once through apvts'
    // raw value.
    const std::vector<Expected> expected = {
        {"pitch", "Pitch", -24, 24, 1, 0},          {"formant", "Formant", -1, 1, 0.01f, 0},
        {"index", "Index", 0, 1, 0.01f, 0.75f},     {"protect", "Protect", 0, 0.5f, 0.01f, 0.33f},
        {"drywet", "Dry/Wet", 0, 100, 0.1f, 100},   {"outgain", "Output Gain", -24, 12, 0.1f, 0},
        {"bypass", "Bypass", 0, 1, 1, 0},
    };
    const auto& parameters = processor->getParameters();
    ASSERT_EQ(parameters.size(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[static_cast<int>(i)]);
        ASSERT_NE(parameter, nullptr) << e.id;
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ(parameter->getParameterID(), e.id);
        EXPECT_EQ(parameter->getVersionHint(), 1) << e.id;
        EXPECT_EQ(parameter->getName(64), e.name);
        EXPECT_FLOAT_EQ(range.start, e.minimum) << e.id;
        EXPECT_FLOAT_EQ(range.end, e.maximum) << e.id;
        EXPECT_FLOAT_EQ(range.interval, e.interval) << e.id;
        // A skew of 1 means a linear mapping, so convertFrom0to1 of 0.5 lands at mid-range, for
        // example 0 for pitch.
        EXPECT_FLOAT_EQ(range.skew, 1.0f) << e.id;
        EXPECT_FLOAT_EQ(range.convertFrom0to1(parameter->getDefaultValue()), e.defaultValue) << e.id;
        EXPECT_FLOAT_EQ(processor->apvts.getRawParameterValue(e.id)->load(), e.defaultValue) << e.id;
        EXPECT_TRUE(parameter->isAutomatable()) << e.id;
        EXPECT_TRUE(parameter->getLabel().isEmpty()) << e.id;
    }
    // A "bypass" parameter exists among the seven, yet none is handed to the host as its bypass
    // parameter.
    EXPECT_EQ(processor->getBypassParameter(), nullptr);
}

TEST_F(ProcessorTest, PitchTakesOnlyWholeSemitones) {
    // Each value is clamped and then rounded: -24.4 gives -24, 3.4 gives 3, 3.6 gives 4, 30 gives
    // 24; currentParams carries the same whole number as an int.
    for (const float asked : {-24.4f, 3.4f, 3.6f, 30.0f}) {
        setParameter(*processor, "pitch", asked);
        const float held = processor->apvts.getRawParameterValue("pitch")->load();
        EXPECT_EQ(held, std::round(juce::jlimit(-24.0f, 24.0f, asked))) << asked;
        EXPECT_EQ(processor->currentParams().pitch, static_cast<int>(held));
    }
}

TEST_F(ProcessorTest, GivesTheFixedAnswers) {
    EXPECT_EQ(processor->getName(), "QUENDA");
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_FALSE(processor->isMidiEffect());
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getNumPrograms(), 1);
    // There is one program, so selecting program 3 leaves the current program at 0, renaming is
    // ignored, and every index reads back "Default".
    processor->setCurrentProgram(3);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    processor->changeProgramName(0, "Mine");
    EXPECT_EQ(processor->getProgramName(0), "Default");
    EXPECT_EQ(processor->getProgramName(5), "Default");
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    // The default layout is stereo in and stereo out.
    EXPECT_EQ(processor->getMainBusNumInputChannels(), 2);
    EXPECT_EQ(processor->getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE(processor->supportsDoublePrecisionProcessing());
}

TEST_F(ProcessorTest, StartsAt48000WithoutPositionAtUnityGain) {
    // Before prepareToPlay the host rate reads 48000, the position -1 for none, and the UI state
    // 0, while the engine already runs its thread and reports "NO MODEL".
    EXPECT_EQ(processor->hostSampleRate.load(), 48000.0);
    EXPECT_EQ(processor->hostPosition.load(), -1);
    EXPECT_EQ(processor->getUiState(), 0);
    EXPECT_EQ(processor->engine.getEngineInfo(), "NO MODEL");
    EXPECT_TRUE(processor->engine.isThreadRunning());
    // Without preparation a block leaves the signal at unity gain.
    const auto block = run(64, 0.25f);
    EXPECT_FLOAT_EQ(block.getSample(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(block.getSample(1, 63), 0.25f);
}

TEST_F(ProcessorTest, HandsItsSettingsToTheEngineAtConstruction) {
    // The engine already holds the parameter defaults (pitch 0, index 0.75, protect 0.33) while
    // paramsGeneration is still 0.
    const auto params = processor->engine.getParams();
    EXPECT_EQ(params.pitch, 0);
    EXPECT_FLOAT_EQ(params.index, 0.75f);
    EXPECT_FLOAT_EQ(params.protect, 0.33f);
    EXPECT_EQ(processor->engine.paramsGeneration.load(), 0);
}

TEST_F(ProcessorTest, StateBlobCarriesTheParametersToAnotherInstance) {
    setParameter(*processor, "pitch", -7);
    setParameter(*processor, "drywet", 40);
    setParameter(*processor, "bypass", 1);
    // A real temporary model file and a randomly named session folder in the temp directory, so
    // the blob carries paths that exist; both are removed at the end.
    const auto model = juce::File::createTempFile(".onnx");
    model.create();
    processor->engine.setModelFile(model);
    const auto session = juce::File::createTempFile("").getSiblingFile("sess_" + juce::String(juce::Random().nextInt(1 << 30)));
    ASSERT_TRUE(session.createDirectory().wasOk());
    processor->setSessionDir(session);
    juce::MemoryBlock blob;
    processor->getStateInformation(blob);

    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("TALMERA_STATE"));
    EXPECT_NE(xml->getChildByName("PARAMS"), nullptr);

    // A fresh instance loading the blob takes the parameter values, passes pitch on to its engine,
    // and picks up the model file and session folder.
    TalmeraAudioProcessor other;
    other.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(other.apvts.getRawParameterValue("pitch")->load(), -7.0f);
    EXPECT_FLOAT_EQ(other.apvts.getRawParameterValue("drywet")->load(), 40.0f);
    EXPECT_EQ(other.apvts.getRawParameterValue("bypass")->load(), 1.0f);
    EXPECT_EQ(other.engine.getParams().pitch, -7);
    EXPECT_EQ(other.engine.getModelFile(), model);
    EXPECT_EQ(other.getSessionDir(), session);
    model.deleteFile();
    session.deleteRecursively();
}

TEST_F(ProcessorTest, MalformedStateChangesNothing) {
    setParameter(*processor, "pitch", 5);
    const char notAState[] = "VC2!\0\0\0\0";
    // Three inputs that are no saved state, an eight-byte block, plain text and a null pointer of
    // size zero, must each leave pitch at 5.
    const std::vector<std::pair<const void*, int>> blobs = {{notAState, 8}, {"garbage-garbage", 15}, {nullptr, 0}};
    for (const auto& [data, size] : blobs) processor->setStateInformation(data, size);
    EXPECT_EQ(processor->apvts.getRawParameterValue("pitch")->load(), 5.0f);
}

}  // namespace
}  // namespace talmera::test
