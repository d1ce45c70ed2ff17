#pragma once
// The scripted model host (model_host.py) on the loopback interface, with the
// downloader's base address pointed at it for the test's lifetime.

#include "EngineProcess.h"
#include "Fixtures.h"

#include "conversion/ModelDownloader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace talmera::test {

class ModelHost {
public:
    // `scheme` "https" when the host was started with a certificate
    // (MODEL_HOST_CERT and MODEL_HOST_KEY in the environment); the downloader
    // trusts the certificate file `authority` when one is given.
    explicit ModelHost(std::string scheme = "http", const std::string& authority = {})
        : scheme_(std::move(scheme)), process_(sourceDir() / "tests/plugin/support/model_host.py") {
        const auto line = process_.readLine();
        if (!line || line->rfind("PORT ", 0) != 0) {
            ADD_FAILURE() << "the model host did not start";
            return;
        }
        port_ = std::stoi(line->substr(5));
        ModelDownloader::setBaseAddressForTesting(juce::String(address()), juce::String(authority));
    }

    ~ModelHost() { ModelDownloader::setBaseAddressForTesting({}); }

    ModelHost(const ModelHost&) = delete;
    ModelHost& operator=(const ModelHost&) = delete;

    std::string address() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/"; }

    // Scripts the answer for `path` (keys as model_host.py describes them).
    void route(const std::string& path, const std::string& keys = "") {
        process_.send("ROUTE " + path + " " + keys);
        for (;;) {
            const auto line = process_.readLine();
            if (!line || *line == "OK") break;
            requests_.push_back(*line);
        }
    }

    // The requests received since the last call, in order ("GET /path").
    std::vector<std::string> requests() {
        while (auto line = process_.readLine(std::chrono::milliseconds(300))) requests_.push_back(*line);
        return std::exchange(requests_, {});
    }

private:
    std::string scheme_;
    EngineProcess process_;
    int port_ = 0;
    std::vector<std::string> requests_;
};

}  // namespace talmera::test
