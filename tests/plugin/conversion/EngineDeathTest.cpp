// The engine runs apart so that a file that kills it cannot take the host
// down. Once it has died on a job, an engine that will not start again must
// not send that job's files into the host: not on the next take, not on a
// re-conversion.

#include "ConversionFixture.h"
#include "Fixtures.h"
#include "ModelFolders.h"
#include "StandInEngine.h"

#include "conversion/ConversionEngine.h"
#include "regions/Region.h"
#include "regions/RegionStore.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace talmera {
namespace {

using LogLine = std::vector<std::string>::const_iterator;

bool anyLineHolds(LogLine from, LogLine to, const std::string& text) {
    return std::any_of(from, to, [&text](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(EngineDeath, TheFilesOfAJobTheEngineDiedOnAreNeverReadInTheHost) {
    const std::string inProcessBake = "bake OK";                       // any bake that succeeded after the death
    const std::string inProcessPipeline = "in-process model load failed";  // the stand-in's files tried here
    struct Case {
        const char* name;
        const char* bake;        // QUENDA_FAKE_BAKE of the first engine
        const char* bank;        // QUENDA_FAKE_BANK of the first engine
        const char* crashAt;     // QUENDA_FAKE_CRASH_AT: CONVERT jobs die; empty for none
        bool selectFirst;        // the model's selection prepares and warms it up before the take
        std::string readHere;    // a log line that would show the dead job's files read in process
        const char* status;      // the status line after each take
        int takeStatus;          // the region after each take
    };
    const Case cases[] = {
        {"BAKE", "crash", "write", "", true, inProcessBake, "BAKE FAILED: ENGINE PROCESS CRASHED",
         Region::Converted},
        {"variant BAKE", "write,crash", "write", "", true, inProcessBake, "MODEL LOAD FAILED (PLACEHOLDER)",
         Region::Converted},
        {"BANK", "write", "crash", "", true, "", "MODEL LOAD FAILED (PLACEHOLDER)", Region::Converted},
        {"CONVERT", "write", "write", "0", false, inProcessPipeline, "ENGINE DOWN: IT DIED ON THIS MODEL",
         Region::Failed},
        {"warm-up CONVERT", "write", "write", "0", true, inProcessPipeline,
         "ENGINE DOWN: IT DIED ON THIS MODEL", Region::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ModelFolders here;
        here.contentEncoderInModels();
        const juce::File pth = here.voice("voice.pth");
        here.indexBeside(pth);
        test::StandInEngine standIn;
        test::StandInEngine::set("QUENDA_FAKE_STARTS_ONCE");
        test::StandInEngine::set("QUENDA_FAKE_BAKE", c.bake);
        test::StandInEngine::set("QUENDA_FAKE_BANK", c.bank);
        if (*c.crashAt != '\0') test::StandInEngine::set("QUENDA_FAKE_CRASH_AT", c.crashAt);
        RegionStore store;
        ConversionEngine conversion(&store);
        conversion.setModelFile(pth);
        if (c.selectFirst) conversion.warmUpModel(pth);

        const auto region = test::captureTone(store, here.home().folder("session"));
        // The take, then its re-conversion after a change of settings.
        for (const int status : {int(Region::Pending), int(Region::Stale)}) {
            region->status = status;
            ++conversion.paramsGeneration;
            conversion.processRegion(region);
            EXPECT_EQ(region->status.load(), c.takeStatus);
            EXPECT_EQ(conversion.getEngineInfo(), c.status);
        }

        // A death on a conversion is not logged: then the whole log counts.
        const auto log = here.takeLog();
        LogLine died = std::find_if(log.cbegin(), log.cend(), [](const std::string& line) {
            return line.find("crashed") != std::string::npos || line.find("died on") != std::string::npos;
        });
        if (died == log.cend()) died = log.cbegin();
        if (!c.readHere.empty()) {
            EXPECT_FALSE(anyLineHolds(died, log.cend(), c.readHere));
        }
        EXPECT_FALSE(anyLineHolds(died, log.cend(), "in-process bake failed"));
        const auto banks = here.converted().findChildFiles(juce::File::findFiles, false, "*.bank");
        for (const auto& bank : banks)
            EXPECT_TRUE(bank.loadFileAsString().startsWith("stand-in ")) << "a bank read here: " << bank.getFileName();
        // Every start after the first failed before its greeting.
        EXPECT_GE(standIn.pids().size(), 2u);
    }
}

}  // namespace
}  // namespace talmera
