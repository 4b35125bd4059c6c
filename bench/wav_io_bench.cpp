// Loading and writing a 10-minute mono 16-bit 48 kHz file (28.8 million samples).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "wav/wav.h"
#include "wav/writer.h"

using namespace hushband;

namespace {

constexpr int32_t rate = 48000;
constexpr int64_t tenMinutes = int64_t{rate} * 600;

void putLe32(std::string& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>(value >> (8 * i));
    }
}

// A canonical file of tenMinutes samples of a repeating ramp, written once to a temporary path.
const std::string& inputPath() {
    static const std::string path = [] {
        std::string bytes = "RIFF";
        putLe32(bytes, static_cast<uint32_t>(36 + 2 * tenMinutes));
        bytes += "WAVEfmt ";
        putLe32(bytes, 16);
        bytes += std::string("\x01\x00\x01\x00", 4);
        putLe32(bytes, rate);
        putLe32(bytes, 2 * rate);
        bytes += std::string("\x02\x00\x10\x00", 4);
        bytes += "data";
        putLe32(bytes, static_cast<uint32_t>(2 * tenMinutes));
        bytes.reserve(bytes.size() + 2 * tenMinutes);
        for (int64_t i = 0; i < tenMinutes; ++i) {
            const auto sample = static_cast<uint16_t>((i * 37) & 0xffff);
            bytes += static_cast<char>(sample & 0xff);
            bytes += static_cast<char>(sample >> 8);
        }
        std::string name = "/tmp/hushband-bench-XXXXXX";
        const int fd = ::mkstemp(name.data());
        ::close(fd);
        std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::atexit([] { std::remove(inputPath().c_str()); });
        return name;
    }();
    return path;
}

void BM_ReadTenMinuteFile(benchmark::State& state) {
    const std::string& path = inputPath(); // made before the timing starts
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        WavReadResult result = readWav(in);
        if (!result.wav || static_cast<int64_t>(result.wav->signal.size()) != tenMinutes) {
            state.SkipWithError("the file was not read whole");
            break;
        }
        benchmark::DoNotOptimize(result.wav->signal.data());
    }
    state.SetBytesProcessed(state.iterations() * 2 * tenMinutes);
}
BENCHMARK(BM_ReadTenMinuteFile)->Unit(benchmark::kMillisecond);

void BM_WriteTenMinuteFile(benchmark::State& state) {
    std::ifstream in(inputPath(), std::ios::binary);
    const WavReadResult loaded = readWav(in);
    const std::string output = inputPath() + ".out";
    for (auto _ : state) {
        const auto count = static_cast<int64_t>(loaded.wav->signal.size());
        WavWriter writer;
        std::string error = writer.open(output, loaded.wav->header, loaded.wav->sampleScale);
        if (error.empty()) {
            error = writer.writeSamples(0, loaded.wav->signal.data(), count);
        }
        if (error.empty()) {
            error = writer.finish(count);
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::remove(output.c_str());
    state.SetBytesProcessed(state.iterations() * 2 * tenMinutes);
}
BENCHMARK(BM_WriteTenMinuteFile)->Unit(benchmark::kMillisecond);

} // namespace
