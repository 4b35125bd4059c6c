// Loading and writing a 10-minute mono 16-bit 48 kHz file (28.8 million samples).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "engine/sizes.h"
#include "wav/reader.h"
#include "wav/writer.h"

using namespace hushband;

namespace {

constexpr int32_t rate = 48000;
// 48000 times 600 is 28,800,000 samples, 57,600,000 bytes of data, which fits the 32-bit chunk
// sizes.
constexpr int64_t tenMinutes = int64_t{rate} * 600;

// Appends the value low byte first, as the RIFF sizes and fields are little-endian.
void putLe32(std::string& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>(value >> (8 * i));
    }
}

// A canonical file of tenMinutes samples of a repeating ramp, written once to a temporary path.
const std::string& inputPath() {
    // The local static is built on the first call only, so the file is written once per process.
    static const std::string path = [] {
        std::string bytes = "RIFF";
        // 36 is the bytes after the size field other than the data: 4 for WAVE, 24 for the fmt
        // chunk and 8 for the data chunk header.
        putLe32(bytes, static_cast<uint32_t>(36 + 2 * tenMinutes));
        bytes += "WAVEfmt ";
        putLe32(bytes, 16);
        // Format tag 1 (PCM) and one channel; further down, block align 2 and 16 bits per sample.
        bytes += std::string("\x01\x00\x01\x00", 4);
        putLe32(bytes, rate);
        putLe32(bytes, 2 * rate);
        bytes += std::string("\x02\x00\x10\x00", 4);
        bytes += "data";
        putLe32(bytes, static_cast<uint32_t>(2 * tenMinutes));
        bytes.reserve(bytes.size() + 2 * tenMinutes);
        for (int64_t i = 0; i < tenMinutes; ++i) {
            // A ramp stepping by 37 and wrapping at 16 bits, so the samples cover the whole 16-bit
            // range.
            const auto sample = static_cast<uint16_t>((i * 37) & 0xffff);
            bytes += static_cast<char>(sample & 0xff);
            bytes += static_cast<char>(sample >> 8);
        }
        std::string name = "/tmp/hushband-bench-XXXXXX";
        // mkstemp fills in the XXXXXX and creates the file; it is closed here and reopened by the
        // stream below.
        const int fd = ::mkstemp(name.data());
        ::close(fd);
        std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The file is removed at exit; by then the static path is already built.
        std::atexit([] { std::remove(inputPath().c_str()); });
        return name;
    }();
    return path;
}

// The whole file in ranges of one block, as the pipeline reads it.
void BM_ReadTenMinuteFile(benchmark::State& state) {
    // Building the file here keeps its cost out of the timed loop.
    const std::string& path = inputPath(); // made before the timing starts
    std::vector<float> block(blockLength);
    for (auto _ : state) {
        WavOpenResult opened = WavReader::open(path, "/tmp");
        if (!opened.reader || opened.reader->sampleCount() != tenMinutes) {
            state.SkipWithError("the file was not accepted whole");
            break;
        }
        for (int64_t first = 0; first < tenMinutes; first += blockLength) {
            // readSamples reports failure as a non-empty message.
            if (!opened.reader->readSamples(first, blockLength, block.data()).empty()) {
                state.SkipWithError("a read failed");
                break;
            }
            benchmark::DoNotOptimize(block.data());
        }
    }
    // Two bytes for each of the 28.8 million samples per iteration.
    state.SetBytesProcessed(state.iterations() * 2 * tenMinutes);
}
BENCHMARK(BM_ReadTenMinuteFile)->Unit(benchmark::kMillisecond);

void BM_WriteTenMinuteFile(benchmark::State& state) {
    // The samples are read once, before the loop, so only the writing is timed.
    WavOpenResult opened = WavReader::open(inputPath(), "/tmp");
    const WavReader& reader = *opened.reader;
    std::vector<float> signal(static_cast<size_t>(reader.sampleCount()));
    if (!reader.readSamples(0, reader.sampleCount(), signal.data()).empty()) {
        state.SkipWithError("the file was not read");
        return;
    }
    const std::string output = inputPath() + ".out";
    for (auto _ : state) {
        const int64_t count = reader.sampleCount();
        WavWriter writer;
        // Each step runs only while the error is still empty, so the first failure is what gets
        // reported.
        std::string error = writer.open(output, reader.layout().header, reader.sampleScale());
        if (error.empty()) {
            error = writer.writeSamples(0, signal.data(), count);
        }
        if (error.empty()) {
            error = writer.finish(count);
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    // The output is removed once after all iterations, each of which writes it anew.
    std::remove(output.c_str());
    state.SetBytesProcessed(state.iterations() * 2 * tenMinutes);
}
BENCHMARK(BM_WriteTenMinuteFile)->Unit(benchmark::kMillisecond);

} // namespace
