#include "app/run.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "engine/pipeline.h"
#include "app/channels.h"
#include "app/command_line.h"
#include "app/failure.h"
#include "app/key_wait.h"
#include "app/progress.h"
#include "audio_file/audio_file.h"

namespace hushband {

namespace {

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
                "  --version    show the version\n"
                "\n"
                "Environment:\n"
                "  HUSHBAND_THREADS=N   threads that denoise blocks at once, 1 to %d (default: every core\n"
                "                       the program may run on; 1: no extra threads). The output is the\n"
                "                       same for every N.\n",
                programName, programName, programName, programName, programName, defaultInputPath, hz[0], hz[1],
                hz[2], t[0], t[1], t[2], t[3], c[0], c[1], c[2], c[3], maxThreads);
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

    const ThreadSetting threads = threadSetting(std::getenv("HUSHBAND_THREADS"));
    if (!threads.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, threads.error.c_str());
        return 1;
    }

    const char* path = inputPath(argc, argv);
    if (verbose && argc > 1) {
        std::printf("path accepted \n");
    }
    // The input stays open until the end of the run, so renaming or replacing the path
    // meanwhile changes nothing. A pipe's samples are copied to an unnamed file in the working
    // directory, beside the output, whose own space is needed anyway.
    AudioOpenResult opened = openAudioInput(path, ".");
    if (!opened.input) {
        return loadingFailed(programName, path, opened.error);
    }
    const AudioInput& input = *opened.input;
    const AudioDescription& description = input.description();
    const WavInfo& info = description.headerFields;
    // The samples of all channels: for a mono file, its sample count.
    const int64_t sampleCount = description.frames * description.channels;
    std::printf("%i %i %i %i %i %i %lld\n", info.audioFormat, info.channelCount, info.sampleRate, info.byteRate,
                info.bitsPerSample, info.dataSize, static_cast<long long>(sampleCount));

    const ArgumentForm form = argumentForm(argc);
    if (verbose) {
        std::printf("%s", formLine(form));
    }
    const TuningValues tuning = tuningValues(argc, argv, info.sampleRate);
    std::printf("Wave File loaded to memory. Press key to proceed ... \n");
    waitForKey();

    // The output file is created before the work, so that a directory where it cannot be
    // written is reported at once. Each stretch of output goes to it as soon as it is settled.
    const std::string outputPath = defaultOutputPath(path, input);
    AudioCreateResult created =
        createAudioOutput(outputPath, containerForPath(outputPath).container, input, ".");
    std::string error = created.error;
    bool passedThrough = false; // no block had noise-only frames
    if (error.empty()) {
        // On a terminal, standard error shows how far the work has come; the line is gone
        // before anything else is printed.
        ProgressDisplay progress =
            terminalProgress(sampleCount, static_cast<int32_t>(int64_t{info.sampleRate} * description.channels));
        EngineSettings settings;
        settings.edges = tuning.edges;
        settings.coefficients = tuning.coefficients;
        settings.threads = threads.threads;
        settings.progress = [&progress](int64_t samplesWritten) { progress.update(samplesWritten); };
        // A file without samples has nothing to denoise and gives a header-only output.
        progress.update(0); // at once: the first block may take a while to be written
        const EngineResult result = denoiseChannels(input, path, *created.output, settings, ".");
        progress.clear();
        error = result.error;
        passedThrough = sampleCount > 0 && !result.anyNoise;
    }
    if (error.empty()) {
        error = created.output->finish(description.frames);
    }
    if (!error.empty()) {
        // A pipeline thread whose failure escaped it may be ending the run at this moment with
        // the same reason: one line only.
        if (!takeLastWord()) {
            awaitTheEnd();
        }
        std::fprintf(stderr, "%s: %s\n", programName, error.c_str());
        return 1;
    }
    // Otherwise the user would take the unchanged file for a denoised one.
    if (passedThrough) {
        std::fprintf(stderr,
                     "%s: %s: found no noise-only stretch, so %s equals the input (each sample at most one step "
                     "nearer zero)\n",
                     programName, path, outputPath.c_str());
    }
    // "succesfully" is the line's fixed spelling: scripts that drive the program match it.
    std::printf("Reconstruction completed succesfully. Press key to close.\n");
    waitForKey();
    return 0;
}

} // namespace hushband
