// Loads one model through the optimized-model cache, for tests that need
// several processes filling the same cache at once.
// Usage: ort_model_loader <model> <cache folder> <start file>
// Waits (up to 30 s) until the start file exists, so that every process
// starts building at the same moment.

#include "ort/OrtModel.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ort_model_loader <model> <cache folder> <start file>\n");
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(argv[3]) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    try {
        talmera::ensureOrtApi();
        Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "talmera-loader");
        talmera::OrtModel model(env, argv[1], 1, talmera::Accel::CPU, argv[2]);
        std::printf("%s\n", model.provider.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
