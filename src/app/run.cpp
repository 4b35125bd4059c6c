#include "app/run.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "engine/block_loop.h"
#include "app/command_line.h"
#include "app/key_wait.h"
#include "wav/wav.h"
#include "wav/writer.h"

namespace hushband {

namespace {

constexpr const char* outputPath = "output.wav";

void printUsage(const char* programName) {
    const BandCoefficients defaults;
    const auto& hz = defaultEdgesHz;
    const auto& t = defaults.ratioThresholds;
    const auto& c = defaults.ratioCaps;
    std::printf("Usage: %s [INPUT [WORDS...]]\n"
                "Removes stationary background noise from a mono 16-bit PCM WAV file by spectral\n"
                "subtraction and writes the result to output.wav in the working directory.\n"
                "\n"
                "The number of words chooses the form:\n"
                "  %s INPUT E0 E1 E2                                band edges in Hz\n"
                "  %s INPUT T0 T1 T2 T3 C0 C1 C2 C3                 ratio thresholds and caps of bands 0-3\n"
                "  %s INPUT E0 E1 E2 T0 T1 T2 T3 C0 C1 C2 C3        both\n"
                "  %s [INPUT ...]                                   any other count: defaults, extra words ignored\n"
                "\n"
                "Defaults: INPUT %s; edges %g %g %g Hz; thresholds %g %g %g %g; caps %g %g %g %g.\n"
                "After loading and at the end the program waits for a key when its input is a terminal.\n"
                "\n"
                "  -h, --help   show this text\n"
                "  --version    show the version\n",
                programName, programName, programName, programName, programName, defaultInputPath, hz[0], hz[1],
                hz[2], t[0], t[1], t[2], t[3], c[0], c[1], c[2], c[3]);
}

// The input could not be loaded: the reason on standard error, the console line, a key wait.
int loadingFailed(const char* programName, const char* path, const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", programName, path, reason.c_str());
    std::printf("File loading error. Press key to close ... ");
    waitForKey();
    return 1;
}

} // namespace

int runHushband(int argc, const char* const* argv, bool verbose, const char* programName) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        printUsage(programName);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", programName, HUSHBAND_VERSION);
        return 0;
    }

    const char* path = inputPath(argc, argv);
    if (verbose && argc > 1) {
        std::printf("path accepted \n");
    }
    struct stat status {};
    if (::stat(path, &status) == 0 && S_ISDIR(status.st_mode)) {
        return loadingFailed(programName, path, std::strerror(EISDIR));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return loadingFailed(programName, path, std::strerror(errno));
    }
    WavReadResult loaded = readWav(in);
    in.close();
    if (!loaded.wav) {
        return loadingFailed(programName, path, loaded.error);
    }
    WavData& wav = *loaded.wav;
    const WavInfo& info = wav.info;
    const auto sampleCount = static_cast<int32_t>(wav.signal.size());
    std::printf("%i %i %i %i %i %i %i\n", info.audioFormat, info.channelCount, info.sampleRate, info.byteRate,
                info.bitsPerSample, info.dataSize, sampleCount);

    const ArgumentForm form = argumentForm(argc);
    if (verbose) {
        std::printf("%s", formLine(form));
    }
    const TuningValues tuning = tuningValues(argc, argv, info.sampleRate);
    std::printf("Wave File loaded to memory. Press key to proceed ... \n");
    waitForKey();

    // The output file is created before the work, so that a directory where it cannot be
    // written is reported at once.
    WavWriter writer;
    std::string error = writer.open(outputPath, wav.header, wav.sampleScale);
    // A file without samples has nothing to denoise and gives a header-only output.
    if (error.empty() && sampleCount > 0) {
        std::vector<float> output = runBlockLoop(wav.signal, tuning.edges, tuning.coefficients);
        assert(output.size() == wav.signal.size());
        wav.signal = {}; // the input is no longer needed while the output is written
        error = writer.writeSamples(0, output.data(), sampleCount);
    }
    if (error.empty()) {
        error = writer.finish(sampleCount);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, error.c_str());
        return 1;
    }
    std::printf("Reconstruction completed succesfully. Press key to close.\n");
    waitForKey();
    return 0;
}

} // namespace hushband
