#include "app/run.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "engine/learnt_noise.h"
#include "engine/pipeline.h"
#include "api/channels.h"
#include "numeric/instruction_set.h"
#include "app/command_line.h"
#include "app/failure.h"
#include "app/key_wait.h"
#include "app/options.h"
#include "app/thread_setting.h"
#include "app/progress.h"
#include "audio_file/audio_file.h"

namespace hushband {

namespace {

// Where the fixed console lines go: standard output, standard error when standard output
// carries the audio, or nowhere in a quiet run; and whether the run waits for keys.
struct Console {
    std::FILE* stream = stdout;
    bool waits = true;

    void print(const char* text) const {
        if (stream != nullptr) {
            std::fputs(text, stream);
        }
    }
    void waitForKey() const {
        if (waits) {
            hushband::waitForKey();
        } else if (stream != nullptr) {
            std::fflush(stream);
        }
    }
};

void printUsage(const char* programName) {
    const BandCoefficients defaults;
    const auto& hz = defaultEdgesHz;
    const auto& t = defaults.ratioThresholds;
    const auto& c = defaults.ratioCaps;
    std::printf("Usage: %s [OPTIONS] [INPUT [WORDS...]]\n"
                "Removes stationary background noise from a recording by spectral subtraction, each\n"
                "channel on its own. Reads WAV (8 to 32-bit integer or 32/64-bit float samples, mu-law,\n"
                "A-law, RF64), FLAC, AIFF, CAF, W64, Ogg Vorbis or Opus and AU files; INPUT '-' is\n"
                "standard input.\n"
                "Writes output.wav in the working directory for a WAV input, else 'output.' and the\n"
                "input's extension; with -o PATH, the format PATH's extension names (clean.flac; none:\n"
                "the input's). The samples keep the input's format where the output's holds it.\n"
                "'-o -' streams WAV, in the input's sample format and channels, to standard output.\n"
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
                "Options may stand anywhere among the words; a word that reads as a number ('-5') is a\n"
                "word, and so is every word after '--'.\n"
                "%s"
                "\n"
                "Exit status: 0 done, 1 input refused or output not written, 2 a wrong option or an\n"
                "output name whose extension names no format written, 128+N ended by signal N.\n"
                "\n"
                "Environment:\n"
                "  HUSHBAND_THREADS=N   threads that denoise blocks at once, 1 to %d (default: every core\n"
                "                       the program may run on; 1: no extra threads). The output is the\n"
                "                       same for every N.\n",
                programName, programName, programName, programName, programName, defaultInputPath, hz[0], hz[1],
                hz[2], t[0], t[1], t[2], t[3], c[0], c[1], c[2], c[3], optionsHelp().c_str(), maxThreads);
}

// Where temporary files go: beside the output file, whose own room is needed anyway; for
// standard output, the usual directory of temporary files.
std::string scratchDirectory(const std::string& outputPath, bool toStandardOutput) {
    if (toStandardOutput) {
        const char* temporary = std::getenv("TMPDIR");
        return temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp";
    }
    const size_t slash = outputPath.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : outputPath.substr(0, slash);
}

// The input could not be loaded: the reason on standard error, the console line, a key wait.
int loadingFailed(const Console& console, const char* programName, const char* path, const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", programName, path, reason.c_str());
    console.print("File loading error. Press key to close ... ");
    console.waitForKey();
    return 1;
}

} // namespace

int runHushband(int argc, const char* const* argv, bool verbose, const char* programName) {
    const ParsedOptions parsed = parseOptions(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s (try --help)\n", programName, parsed.error.c_str());
        return 2;
    }
    const ProgramOptions& options = parsed.options;
    if (options.help) {
        printUsage(programName);
        return 0;
    }
    if (options.version) {
        // The instruction set this run's kernels use, so that scripts can tell what HUSHBAND_ISA did.
        std::printf("%s %s (%s)\n", programName, HUSHBAND_VERSION, instructionSetName(activeInstructionSet()));
        return 0;
    }

    // Where the noise is to be learnt from, when the user says: the text is checked at once, the
    // stretch against the recording's length once its header has been read.
    ParsedNoiseRequest noiseRequest;
    if (options.noise) {
        noiseRequest = parseNoiseRequest(*options.noise);
        if (!noiseRequest.error.empty()) {
            std::fprintf(stderr, "%s: %s\n", programName, noiseRequest.error.c_str());
            return 2;
        }
    }

    const ThreadSetting threads = threadSetting(std::getenv("HUSHBAND_THREADS"));
    if (!threads.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, threads.error.c_str());
        return 1;
    }

    const Words& words = options.words;
    const std::string inputName = inputPath(words);
    const bool fromStandardInput = inputName == "-";
    const char* path = fromStandardInput ? "standard input" : inputName.c_str(); // as messages name it
    const bool toStandardOutput = options.output == std::string("-");
    if (toStandardOutput && ::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: standard output is a terminal: not writing audio to it (redirect it, or name a file "
                             "with -o)\n", programName);
        return 2;
    }
    // A name whose extension asks for a format that is not written is a mistake of the command
    // line: said before anything is read.
    if (options.output && !toStandardOutput) {
        const std::string refusal = outputNameRefusal(*options.output);
        if (!refusal.empty()) {
            std::fprintf(stderr, "%s: %s\n", programName, refusal.c_str());
            return 2;
        }
    }
    // Standard output carries the audio, or standard input the recording: the console lines go
    // to standard error and no key is awaited.
    Console console;
    if (options.quiet) {
        console = {nullptr, false};
    } else if (toStandardOutput) {
        console = {stderr, false};
    } else if (fromStandardInput) {
        console.waits = false;
    }
    if (verbose && words.size() > 1) {
        console.print("path accepted \n");
    }
    // The input stays open until the end of the run, so renaming or replacing the path
    // meanwhile changes nothing. A pipe's samples are copied to an unnamed file.
    const std::string scratch = scratchDirectory(options.output.value_or("."), toStandardOutput);
    // Standard input is read through a copy of its descriptor, which the reader closes.
    const int standardInput = fromStandardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    AudioOpenResult opened = !fromStandardInput ? openAudioInput(inputName, scratch)
                             : standardInput >= 0 ? openAudioDescriptor(standardInput, scratch)
                                                  : AudioOpenResult{nullptr, std::strerror(errno)};
    if (!opened.input) {
        return loadingFailed(console, programName, path, opened.error);
    }
    const AudioInput& input = *opened.input;
    const AudioDescription& description = input.description();
    const WavInfo& info = description.headerFields;
    // The samples of all channels: for a mono file, its sample count.
    const int64_t sampleCount = description.frames * description.channels;
    char headerLine[128];
    std::snprintf(headerLine, sizeof headerLine, "%i %i %i %i %i %i %lld\n", info.audioFormat, info.channelCount,
                  info.sampleRate, info.byteRate, info.bitsPerSample, info.dataSize,
                  static_cast<long long>(sampleCount));
    console.print(headerLine);
    for (const std::string& note : description.notes) {
        std::fprintf(stderr, "%s: %s: %s\n", programName, path, note.c_str());
    }

    const ArgumentForm form = argumentForm(static_cast<int>(words.size()));
    if (verbose) {
        console.print(formLine(form));
        if (options.noise) {
            console.print(noiseRequest.request.quietest ? "noise from quietest frames accepted \n"
                                                        : "noise from stretch accepted \n");
        }
    }
    StretchFrames stretch;
    if (options.noise && !noiseRequest.request.quietest) {
        stretch = stretchFrames(noiseRequest.request, *options.noise, info.sampleRate, description.frames);
        if (!stretch.error.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", programName, path, stretch.error.c_str());
            return 2;
        }
    }
    const TuningValues tuning = tuningValues(words, info.sampleRate);
    console.print("Wave File loaded to memory. Press key to proceed ... \n");
    console.waitForKey();

    // The output file is created before the work, so that a directory where it cannot be
    // written is reported at once. Each stretch of output goes to it as soon as it is settled.
    // Without -o the output keeps the input's container; with it, the name's extension chooses.
    const std::string outputPath =
        options.output.value_or(defaultOutputPath(inputName, description.container));
    const Container container = options.output ? outputContainer(outputPath, description.container).container
                                               : description.container;
    AudioCreateResult created = toStandardOutput
                                    ? createAudioStream(STDOUT_FILENO, "standard output", input, scratch)
                                    : createAudioOutput(outputPath, container, input, scratch);
    std::string error = created.error;
    bool passedThrough = false; // no block had noise-only frames
    bool nothingToLearn = false; // --noise auto found no frame with noise in the first minute
    if (error.empty()) {
        // On a terminal, standard error shows how far the work has come; the line is gone
        // before anything else is printed. Rate and count are of samples over all channels.
        const auto samplesPerSecond = static_cast<int32_t>(
            std::min<int64_t>(int64_t{info.sampleRate} * description.channels, std::numeric_limits<int32_t>::max()));
        ProgressDisplay progress = options.quiet ? ProgressDisplay(sampleCount, samplesPerSecond, stderr, false)
                                                 : terminalProgress(sampleCount, samplesPerSecond);
        EngineSettings settings;
        settings.edges = tuning.edges;
        settings.coefficients = tuning.coefficients;
        settings.threads = threads.threads;
        settings.progress = [&progress](int64_t samplesWritten) { progress.update(samplesWritten); };
        // A file without samples has nothing to denoise and gives a header-only output.
        progress.update(0); // at once: the first block may take a while to be written
        // Each channel's noise is learnt from its own samples.
        std::vector<std::shared_ptr<const BlockEstimate>> seeds;
        if (options.noise && sampleCount > 0) {
            ChannelSeeds learnt = learnChannelNoise(input, path, noiseRequest.request, *options.noise, stretch);
            if (learnt.failure == RunFailure::setting) {
                progress.clear();
                std::fprintf(stderr, "%s: %s: %s\n", programName, path, learnt.error.c_str());
                return 2;
            }
            error = learnt.error;
            nothingToLearn = learnt.nothingToLearn;
            seeds = std::move(learnt.estimates);
        }
        if (error.empty()) {
            const EngineResult result = denoiseChannels(input, path, *created.output, settings, scratch, seeds);
            error = result.error;
            passedThrough = sampleCount > 0 && !result.anyNoise;
        }
        progress.clear();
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
    if (nothingToLearn) {
        // Without a frame to learn from, the run fell back on the blocks' own noise-only frames.
        std::fprintf(stderr, "%s: %s: found no frame with noise to learn from in the first minute, %s\n", programName,
                     path, passedThrough ? "and no block had noise-only frames, so the noise was left in"
                                         : "so the blocks' own noise-only frames were used");
    } else if (passedThrough) {
        std::fprintf(stderr,
                     "%s: %s: no block had noise-only frames, so the noise was left in; try --noise auto or --noise "
                     "START-END\n",
                     programName, path);
    }
    // "succesfully" is the line's fixed spelling: scripts that drive the program match it.
    console.print("Reconstruction completed succesfully. Press key to close.\n");
    console.waitForKey();
    return 0;
}

} // namespace hushband
