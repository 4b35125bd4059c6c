#include "app/run.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/learnt_noise.h"
#include "engine/noise_file.h"
#include "engine/pipeline.h"
#include "run/channels.h"
#include "numeric/instruction_set.h"
#include "app/command_line.h"
#include "app/failure.h"
#include "app/key_wait.h"
#include "run/live_pipe.h"
#include "app/options.h"
#include "app/thread_setting.h"
#include "app/progress.h"
#include "audio_file/container_factory.h"
#include "audio_file/message_text.h"
#include "file_io/output_file.h"
#include "file_io/paths.h"
#include "run/wiener_noise.h"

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
    // Returns whether a key was awaited (only ever on a terminal).
    bool waitForKey() const {
        if (waits) {
            return hushband::waitForKey();
        }
        if (stream != nullptr) {
            std::fflush(stream);
        }
        return false;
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
                "Edges, thresholds and caps tune --method subtract; --method wiener takes the input alone.\n"
                "After loading and at the end the program waits for a key when its input and output are a\n"
                "terminal and it runs in the foreground.\n"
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
// standard output, a device or a pipe, the usual directory of temporary files.
std::string scratchDirectory(const std::optional<std::string>& output, bool toStandardOutput) {
    if (toStandardOutput) {
        return temporaryDirectory();
    }
    return output ? scratchDirectoryFor(*output) : ".";
}

// Whether `path` names a terminal's device.
bool namesTerminal(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false; // the output step says why it cannot be written
    }
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

// Whether `path` names the file open on descriptor `fd`.
bool sameFile(const std::string& path, int fd) {
    struct stat named {};
    struct stat open {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// Why `saveTo` cannot take the noise profile, else empty: it must not replace the recording
// being read nor the output being written. `output`: none for standard output.
std::string saveNoiseRefusal(const std::string& saveTo, const std::string& input, bool fromStandardInput,
                             const std::optional<std::string>& output) {
    // Where each name leads: the file itself when it exists, else its directory and name.
    const auto place = [](const std::string& name) {
        const std::string target = followLinks(name);
        struct stat status {};
        if (!target.empty() && ::stat(target.c_str(), &status) == 0) {
            return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
        }
        const std::string& named = target.empty() ? name : target;
        if (::stat(folderOf(named).c_str(), &status) != 0) {
            return "?" + named;
        }
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + "/" + splitPath(named).name;
    };
    const std::string saved = place(saveTo);
    if (!fromStandardInput && saved == place(input)) {
        return "--save-noise " + saveTo + ": names the input; the noise profile would replace the recording";
    }
    if (output && saved == place(*output)) {
        return "--save-noise " + saveTo + ": names the output; give the noise profile a file of its own";
    }
    return {};
}

// "channel 2 of 2", "channels 1 and 3 of 4", "channels 1, 2 and 4 of 5": `listed` counts from 0.
std::string channelsText(const std::vector<int32_t>& listed, int32_t channels) {
    std::string text = listed.size() == 1 ? "channel " : "channels ";
    for (size_t i = 0; i < listed.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == listed.size() ? " and " : ", ") + std::to_string(listed[i] + 1);
    }
    return text + " of " + std::to_string(channels);
}

// The notices of channels that left the noise in or learnt nothing from `--noise auto`, one line
// each without the program's and the input's names: the channels named unless the notice holds
// for every channel. Both lists count from 0, ascending.
// `fromProfile`: the estimates came from a noise profile, which holds none for the unlearnt channels.
std::vector<std::string> passThroughNotices(const std::vector<int32_t>& passed, const std::vector<int32_t>& unlearnt,
                                            int32_t channels, bool fromProfile) {
    std::vector<std::string> notices;
    const auto add = [&](const std::vector<int32_t>& listed, const char* text) {
        if (!listed.empty()) {
            notices.push_back((static_cast<int32_t>(listed.size()) == channels ? std::string()
                                                                                : channelsText(listed, channels) + ": ") +
                              text);
        }
    };
    std::vector<int32_t> unlearntPassed;
    std::vector<int32_t> unlearntOwnFrames;
    std::vector<int32_t> passedAlone;
    for (const int32_t channel : unlearnt) {
        (std::binary_search(passed.begin(), passed.end(), channel) ? unlearntPassed : unlearntOwnFrames)
            .push_back(channel);
    }
    for (const int32_t channel : passed) {
        if (!std::binary_search(unlearnt.begin(), unlearnt.end(), channel)) {
            passedAlone.push_back(channel);
        }
    }
    // `--noise auto` was given where nothing was learnt: only a stretch named by hand is left to try.
    const std::string unlearntText = fromProfile ? "the noise profile holds no estimate"
                                                 : "found no frame with noise to learn from in the first minute";
    add(unlearntPassed, (unlearntText + ", and no block had noise-only frames, so the noise was left in; try --noise "
                                        "START-END on a stretch of noise alone").c_str());
    add(unlearntOwnFrames, (unlearntText + ", so the blocks' own noise-only frames were used").c_str());
    add(passedAlone, "no block had noise-only frames, so the noise was left in; try --noise auto or --noise START-END");
    return notices;
}

// The input could not be loaded: the reason on standard error, the console line, a key wait.
// `usageHint`: the command line named no input and there is no default one either, so the
// user likely did not know the program takes one.
int loadingFailed(const Console& console, const char* programName, const char* path, const std::string& reason,
                  bool usageHint = false) {
    std::fprintf(stderr, "%s: %s: %s\n", programName, path, oneLine(reason).c_str());
    if (usageHint) {
        std::fprintf(stderr, "usage: %s [options] [INPUT [EDGES...]] (see --help)\n", programName);
    }
    console.print("File loading error. Press key to close ... ");
    // The prompt has no line end: after a key on the terminal, what follows starts a line of its own.
    if (console.waitForKey()) {
        console.print("\n");
        std::fflush(console.stream);
    }
    return 1;
}

// The live pipe's run (readLiveHeader took its header): the console lines of a run, the samples
// to standard output as blocks complete. Returns the exit status.
int runLive(const LiveHeader& live, const SavedNoise& profile, const ProgramOptions& options, int32_t threads,
            const Console& console, bool verbose, const char* programName, const std::string& scratch) {
    const WavLayout& layout = live.layout;
    const WavInfo& info = layout.info;
    const char* path = "standard input";
    // The sample count is not known before the end: -1.
    char headerLine[128];
    std::snprintf(headerLine, sizeof headerLine, "%i %i %i %i %i %i %lld\n", info.audioFormat, info.channelCount,
                  info.sampleRate, info.byteRate, info.bitsPerSample, info.dataSize, -1LL);
    console.print(headerLine);
    if (verbose) {
        console.print(formLine(argumentForm(static_cast<int>(options.words.size()))));
        console.print("noise from profile accepted \n");
    }
    const bool wiener = options.method == Method::wiener;
    std::string mismatch = noiseFileMismatch(profile, info.sampleRate, info.channelCount);
    const int32_t wienerLength = wiener ? wienerFrameLength(info.sampleRate, options.wiener.frameMs) : 0;
    if (mismatch.empty() && wiener && profile.wienerFrameLength != wienerLength) {
        mismatch = "the noise profile was learnt in frames of " + std::to_string(profile.wienerFrameLength) +
                   " samples, this run's are " + std::to_string(wienerLength) + " (see --wiener-frame)";
    }
    if (!mismatch.empty()) {
        std::fprintf(stderr, "%s: %s: --noise %s: %s\n", programName, path, oneLine(*options.noise).c_str(),
                     mismatch.c_str());
        return 2;
    }
    const TuningValues tuning = tuningValues(options.words, info.sampleRate);
    console.print("Wave File loaded to memory. Press key to proceed ... \n");
    EngineSettings settings;
    settings.edges = tuning.edges;
    settings.coefficients = tuning.coefficients;
    settings.threads = threads;
    settings.method = wiener ? Method::wiener : Method::subtract;
    settings.wiener = options.wiener;
    const LiveOutcome outcome =
        runLivePipe(STDIN_FILENO, live, settings, profile.channels, profile.wienerChannels, STDOUT_FILENO, scratch);
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, oneLine(outcome.error).c_str());
        return 1;
    }
    std::vector<int32_t> unlearnt;
    const size_t profileChannels = wiener ? profile.wienerChannels.size() : profile.channels.size();
    for (size_t channel = 0; outcome.frames > 0 && channel < profileChannels; ++channel) {
        if (wiener ? !profile.wienerChannels[channel] : !profile.channels[channel]) {
            unlearnt.push_back(static_cast<int32_t>(channel));
        }
    }
    const std::vector<int32_t> passed = outcome.frames > 0 ? outcome.passedChannels : std::vector<int32_t>();
    for (const std::string& notice : passThroughNotices(passed, unlearnt, info.channelCount, true)) {
        std::fprintf(stderr, "%s: %s: %s\n", programName, path, notice.c_str());
    }
    console.print("Reconstruction completed succesfully. Press key to close.\n");
    console.waitForKey();
    return 0;
}

// What one run of the program has read from its command line, its environment and its input
// so far.
struct ProgramRun {
    const ProgramOptions& options;
    const char* programName;
    bool verbose;
    bool wiener;                       // --method wiener
    ParsedNoiseRequest noiseRequest;   // --noise as a request to learn
    std::optional<SavedNoise> profile; // --noise naming a noise profile
    int32_t threads = 1;
    std::string inputName;
    bool fromStandardInput = false;
    std::string shownInput; // as messages name the input, on one line
    bool toStandardOutput = false;
    Console console;
    std::string scratch; // where temporary files go
};

// What the input's header settled for the run.
struct InputPlan {
    int64_t sampleCount = 0; // over all channels
    bool wienerLearnsAuto = false;
    int32_t wienerLength = 0;
    StretchFrames stretch;
    TuningValues tuning;
};

// Returned by the steps below when the run goes on.
constexpr int goOn = -1;

// Reads --noise (a profile's file is read at once) and checks --save-noise against it.
int readNoiseOption(ProgramRun& run) {
    const ProgramOptions& options = run.options;
    const char* const programName = run.programName;
    const bool wiener = run.wiener;
    ParsedNoiseRequest& noiseRequest = run.noiseRequest;
    std::optional<SavedNoise>& profile = run.profile;
    // Where the noise is to be learnt from, when the user says: the text is checked at once, the
    // stretch against the recording's length once its header has been read.
    // A word of another form names a noise profile's file, which is read and checked at once.
    if (options.noise) {
        noiseRequest = parseNoiseRequest(*options.noise);
        if (noiseRequest.otherForm) {
            DecodedNoise decoded = readNoiseFile(*options.noise);
            if (!decoded.error.empty()) {
                // Not a profile at all: perhaps a stretch mistyped.
                const char* forms = decoded.notAProfile ? " (expected auto, START-END in seconds (0.5-2) or in minutes "
                                                          "and seconds (0:00.5-0:02), or a noise profile)"
                                                        : "";
                std::fprintf(stderr, "%s: --noise %s: %s%s\n", programName, oneLine(*options.noise).c_str(),
                             oneLine(decoded.error).c_str(), forms);
                return 2;
            }
            profile = std::move(decoded.noise);
            if (profile->method != (wiener ? Method::wiener : Method::subtract)) {
                const char* learnt = profile->method == Method::wiener ? "wiener" : "subtract";
                std::fprintf(stderr, "%s: --noise %s: the noise profile was learnt for --method %s, this run uses "
                             "--method %s (learn it again with --save-noise)\n", programName,
                             oneLine(*options.noise).c_str(), learnt, wiener ? "wiener" : "subtract");
                return 2;
            }
        } else if (!noiseRequest.error.empty()) {
            std::fprintf(stderr, "%s: %s\n", programName, oneLine(noiseRequest.error).c_str());
            return 2;
        }
    }
    // Only noise learnt in this run is saved.
    if (options.saveNoise && ((!options.noise && !wiener) || profile)) {
        std::fprintf(stderr, "%s: --save-noise needs --noise START-END or --noise auto, whose learnt noise it saves\n",
                     programName);
        return 2;
    }

    return goOn;
}

// The thread count, the input's and the output's names and the console, checked before
// anything is read.
int checkStreams(ProgramRun& run) {
    const ProgramOptions& options = run.options;
    const char* const programName = run.programName;
    const ThreadSetting threads = threadSetting(std::getenv("HUSHBAND_THREADS"));
    if (!threads.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, oneLine(threads.error).c_str());
        return 1;
    }
    run.threads = threads.threads;

    const Words& words = options.words;
    run.inputName = inputPath(words);
    const std::string& inputName = run.inputName;
    run.fromStandardInput = inputName == "-";
    const bool fromStandardInput = run.fromStandardInput;
    // As messages name it, on one line.
    run.shownInput = fromStandardInput ? "standard input" : oneLine(inputName);
    run.toStandardOutput = options.output == std::string("-");
    const bool toStandardOutput = run.toStandardOutput;
    if (toStandardOutput && ::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: standard output is a terminal: not writing audio to it (redirect it, or name a file "
                             "with -o)\n", programName);
        return 2;
    }
    // A name whose extension asks for a format that is not written, or that names a terminal,
    // is a mistake of the command line: said before anything is read.
    if (options.output && !toStandardOutput) {
        std::string refusal = outputNameRefusal(*options.output);
        if (refusal.empty() && namesTerminal(*options.output)) {
            refusal = *options.output + " is a terminal: not writing audio to it (redirect standard output, or name a "
                                        "file with -o)";
        }
        if (!refusal.empty()) {
            std::fprintf(stderr, "%s: %s\n", programName, oneLine(refusal).c_str());
            return 2;
        }
    }
    if (fromStandardInput && ::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s: standard input is a terminal: pipe a recording into %s or name a file\n",
                     programName, programName);
        return 2;
    }
    // -o naming the file that standard output goes to (/dev/stdout, say) gets the audio alone:
    // the console lines go to standard error, as with '-o -'.
    const bool outputIsStandardOutput = options.output && !toStandardOutput && sameFile(*options.output, STDOUT_FILENO);
    // Standard output carries the audio, or standard input the recording: the console lines go
    // to standard error and no key is awaited.
    Console& console = run.console;
    if (options.quiet) {
        console = {nullptr, false};
    } else if (toStandardOutput || outputIsStandardOutput) {
        console = {stderr, false};
    } else if (fromStandardInput) {
        console.waits = false;
    }
    return goOn;
}

// Tells the input's header and checks the noise option against the recording.
int checkInput(ProgramRun& run, const AudioInput& input, InputPlan& plan) {
    const ProgramOptions& options = run.options;
    const char* const programName = run.programName;
    const Words& words = options.words;
    const char* const path = run.shownInput.c_str();
    const Console& console = run.console;
    const bool verbose = run.verbose;
    const bool wiener = run.wiener;
    ParsedNoiseRequest& noiseRequest = run.noiseRequest;
    const std::optional<SavedNoise>& profile = run.profile;
    const AudioDescription& description = input.description();
    const WavInfo& info = description.headerFields;
    // The samples of all channels: for a mono file, its sample count.
    plan.sampleCount = description.frames * description.channels;
    const int64_t sampleCount = plan.sampleCount;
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
            console.print(profile                           ? "noise from profile accepted \n"
                          : noiseRequest.request.quietest ? "noise from quietest frames accepted \n"
                                                          : "noise from stretch accepted \n");
        }
    }
    // Without --noise the Wiener mode learns as --noise auto does.
    plan.wienerLearnsAuto = wiener && !options.noise;
    const bool wienerLearnsAuto = plan.wienerLearnsAuto;
    if (wienerLearnsAuto) {
        noiseRequest.request.quietest = true;
        std::fprintf(stderr, "%s: %s: --method wiener without --noise learns the noise as --noise auto does\n",
                     programName, path);
    }
    plan.wienerLength = wiener ? wienerFrameLength(info.sampleRate, options.wiener.frameMs) : 0;
    if (profile) {
        std::string mismatch = noiseFileMismatch(*profile, description.sampleRate, description.channels);
        if (mismatch.empty() && wiener && profile->wienerFrameLength != plan.wienerLength) {
            mismatch = "the noise profile was learnt in frames of " + std::to_string(profile->wienerFrameLength) +
                       " samples, this run's are " + std::to_string(plan.wienerLength) + " (see --wiener-frame)";
        }
        if (!mismatch.empty()) {
            std::fprintf(stderr, "%s: %s: --noise %s: %s\n", programName, path, oneLine(*options.noise).c_str(),
                         mismatch.c_str());
            return 2;
        }
    }
    if (options.noise && !profile && !noiseRequest.request.quietest) {
        plan.stretch = stretchFrames(noiseRequest.request, *options.noise, info.sampleRate, description.frames);
        if (!plan.stretch.error.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", programName, path, oneLine(plan.stretch.error).c_str());
            return 2;
        }
    }
    plan.tuning = tuningValues(words, info.sampleRate);
    console.print("Wave File loaded to memory. Press key to proceed ... \n");

    return goOn;
}

// What the work on the channels left: why it failed (empty when done) or that the noise option
// was refused (told already; exit status 2), and the channels the notices name.
struct ChannelWork {
    std::string error;
    bool refused = false;
    std::vector<int32_t> passedChannels;   // no block had noise-only frames
    std::vector<int32_t> unlearntChannels; // --noise auto found no frame with noise in the first minute
};

// Learns each channel's noise (saving it when asked) and denoises every channel into `output`,
// with the progress line on a terminal.
ChannelWork denoiseInto(const ProgramRun& run, const AudioInput& input, const InputPlan& plan, AudioOutput& output,
                        NoiseFileWriter& noiseWriter) {
    const ProgramOptions& options = run.options;
    const char* const programName = run.programName;
    const char* const path = run.shownInput.c_str();
    const bool wiener = run.wiener;
    const std::optional<SavedNoise>& profile = run.profile;
    const AudioDescription& description = input.description();
    const WavInfo& info = description.headerFields;
    const int64_t sampleCount = plan.sampleCount;
    const int32_t wienerLength = plan.wienerLength;
    const TuningValues& tuning = plan.tuning;
    const std::string& scratch = run.scratch;
    ChannelWork work;
    // On a terminal, standard error shows how far the work has come; the line is gone
    // before anything else is printed. Rate and count are of samples over all channels.
    const auto samplesPerSecond = static_cast<int32_t>(
        std::min<int64_t>(int64_t{info.sampleRate} * description.channels, std::numeric_limits<int32_t>::max()));
    ProgressDisplay progress = options.quiet ? ProgressDisplay(sampleCount, samplesPerSecond, stderr, false)
                                             : terminalProgress(sampleCount, samplesPerSecond);
    EngineSettings settings;
    settings.edges = tuning.edges;
    settings.coefficients = tuning.coefficients;
    settings.threads = run.threads;
    settings.progress = [&progress](int64_t samplesWritten) { progress.update(samplesWritten); };
    // A file without samples has nothing to denoise and gives a header-only output.
    progress.update(0); // at once: the first block may take a while to be written
    settings.method = wiener ? Method::wiener : Method::subtract;
    settings.wiener = options.wiener;
    // Each channel's noise is learnt from its own samples; a profile's channels without an
    // estimate are told as in the run that saved it, where a file without samples had
    // nothing to learn from.
    NoiseChoice choice;
    choice.method = settings.method;
    choice.profile = profile ? &*profile : nullptr;
    if (options.noise || plan.wienerLearnsAuto) {
        choice.request = run.noiseRequest.request;
    }
    choice.text = options.noise.value_or("auto");
    choice.stretch = plan.stretch;
    choice.wienerFrameLength = wienerLength;
    ChannelNoises noises = channelNoises(input, path, choice);
    if (noises.failure.kind == FailureKind::setting) {
        progress.clear();
        std::fprintf(stderr, "%s: %s: %s\n", programName, path, oneLine(noises.failure.message).c_str());
        work.refused = true;
        return work;
    }
    work.error = noises.failure.message;
    work.unlearntChannels = noises.unlearnt;
    std::vector<std::shared_ptr<const BlockEstimate>>& seeds = noises.seeds;
    std::vector<std::shared_ptr<const WienerNoise>>& wienerNoises = noises.wienerNoises;
    if (work.error.empty() && options.saveNoise) {
        SavedNoise saved;
        saved.sampleRate = description.sampleRate;
        saved.channels = seeds;
        saved.channels.resize(static_cast<size_t>(description.channels)); // none learnt from an empty file
        if (wiener) {
            saved.channels.clear();
            saved.method = Method::wiener;
            saved.wienerFrameLength = wienerLength;
            saved.wienerChannels = wienerNoises;
            saved.wienerChannels.resize(static_cast<size_t>(description.channels));
        }
        work.error = noiseWriter.write(saved).message;
    }
    if (work.error.empty()) {
        const ChannelsResult result = denoiseChannels(input, path, output, settings, scratch, seeds, wienerNoises);
        work.error = result.failure.message;
        work.passedChannels = result.passedChannels;
    }
    progress.clear();
    return work;
}

// Creates the output (and the noise profile's file), waits for the key, denoises every channel
// into it and tells the notices.
int writeOutput(ProgramRun& run, const AudioInput& input, const InputPlan& plan) {
    const ProgramOptions& options = run.options;
    const char* const programName = run.programName;
    const std::string& inputName = run.inputName;
    const bool fromStandardInput = run.fromStandardInput;
    const char* const path = run.shownInput.c_str();
    const bool toStandardOutput = run.toStandardOutput;
    const Console& console = run.console;
    const std::optional<SavedNoise>& profile = run.profile;
    const std::string& scratch = run.scratch;
    const AudioDescription& description = input.description();
    // The output file is created before the work and before the key wait, so that a directory
    // where it cannot be written is reported at once, not after a key. Each stretch of output
    // goes to it as soon as it is settled.
    // Without -o the output keeps the input's container; with it, the name's extension chooses.
    const std::string outputPath =
        options.output.value_or(defaultOutputPath(inputName, description.container));
    const Container container = options.output ? outputContainer(outputPath, description.container).container
                                               : description.container;
    // The noise profile's file, too, is created before the work; it is put in place once the
    // output is complete.
    NoiseFileWriter noiseWriter;
    if (options.saveNoise) {
        std::string refusal = saveNoiseRefusal(*options.saveNoise, inputName, fromStandardInput,
                                               toStandardOutput ? std::optional<std::string>() : outputPath);
        if (refusal.empty()) {
            refusal = noiseWriter.open(*options.saveNoise).message;
        }
        if (!refusal.empty()) {
            std::fprintf(stderr, "%s: %s\n", programName, oneLine(refusal).c_str());
            return 1;
        }
    }
    AudioCreateResult created = toStandardOutput
                                    ? createAudioStream(STDOUT_FILENO, "standard output", input, scratch)
                                    : createAudioOutput(outputPath, container, input, scratch);
    std::string error = created.error;
    if (error.empty()) {
        console.waitForKey();
    }
    ChannelWork work;
    if (error.empty()) {
        work = denoiseInto(run, input, plan, *created.output, noiseWriter);
        if (work.refused) {
            return 2;
        }
        error = work.error;
    }
    if (error.empty()) {
        error = created.output->finish(description.frames);
    }
    if (error.empty() && options.saveNoise) {
        error = noiseWriter.commit().message;
    }
    if (!error.empty()) {
        // A pipeline thread whose failure escaped it may be ending the run at this moment with
        // the same reason: one line only.
        if (!takeLastWord()) {
            awaitTheEnd();
        }
        std::fprintf(stderr, "%s: %s\n", programName, oneLine(error).c_str());
        return 1;
    }
    // Otherwise the user would take the unchanged file for a denoised one.
    for (const std::string& notice :
         passThroughNotices(work.passedChannels, work.unlearntChannels, description.channels, profile.has_value())) {
        std::fprintf(stderr, "%s: %s: %s\n", programName, path, notice.c_str());
    }
    // "succesfully" is the line's fixed spelling: scripts that drive the program match it.
    console.print("Reconstruction completed succesfully. Press key to close.\n");
    console.waitForKey();
    return 0;
}

// The run once the input is open.
int denoiseInput(ProgramRun& run, const AudioInput& input) {
    InputPlan plan;
    const int status = checkInput(run, input, plan);
    return status != goOn ? status : writeOutput(run, input, plan);
}

// Tells how the words were read, opens the input (or runs the live pipe) and denoises it.
int openInput(ProgramRun& run) {
    const ProgramOptions& options = run.options;
    const char* const programName = run.programName;
    const Words& words = options.words;
    const std::string& inputName = run.inputName;
    const bool fromStandardInput = run.fromStandardInput;
    const char* const path = run.shownInput.c_str();
    const bool toStandardOutput = run.toStandardOutput;
    const Console& console = run.console;
    const bool verbose = run.verbose;
    const std::optional<SavedNoise>& profile = run.profile;
    // How the words were read, where that is likely not what was meant: notes only.
    const auto exists = [](const std::string& name) {
        struct stat status {};
        return !name.empty() && ::stat(name.c_str(), &status) == 0;
    };
    for (const std::string& note : wordNotes(words, options.anyOption, exists)) {
        std::fprintf(stderr, "%s: %s\n", programName, oneLine(note).c_str());
    }
    if (verbose && words.size() > 1) {
        console.print("path accepted \n");
    }
    // The input stays open until the end of the run, so renaming or replacing the path
    // meanwhile changes nothing. A pipe's samples are copied to an unnamed file.
    run.scratch = scratchDirectory(options.output, toStandardOutput);
    const std::string& scratch = run.scratch;
    // Standard input is read through a copy of its descriptor, which the reader closes.
    const int standardInput = fromStandardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    // With the noise known before the work (a profile, of either method) and the audio going to
    // standard output, 16-bit WAV from a pipe streams through as it arrives; any other input is read as below, from the
    // bytes the look at its header took on. A file is there whole: it is read in place.
    std::string taken;
    struct stat standardInputStatus {};
    if (fromStandardInput && standardInput >= 0 && profile && toStandardOutput &&
        ::fstat(standardInput, &standardInputStatus) == 0 && !S_ISREG(standardInputStatus.st_mode) &&
        !S_ISBLK(standardInputStatus.st_mode)) {
        LiveHeader live = readLiveHeader(standardInput);
        if (live.live) {
            const int status =
                runLive(live, *profile, options, run.threads, console, verbose, programName, scratch);
            ::close(standardInput);
            return status;
        }
        taken = std::move(live.taken);
    }
    AudioOpenResult opened = !fromStandardInput ? openAudioInput(inputName, scratch)
                             : standardInput >= 0 ? openAudioDescriptor(standardInput, scratch, {}, taken)
                                                  : AudioOpenResult{nullptr, std::strerror(errno)};
    if (!opened.input) {
        struct stat status {};
        const bool noDefaultInput = words.size() == 1 && ::lstat(defaultInputPath, &status) != 0 && errno == ENOENT;
        return loadingFailed(console, programName, path, opened.error, noDefaultInput);
    }
    return denoiseInput(run, *opened.input);
}

} // namespace

int runHushband(int argc, const char* const* argv, bool verbose, const char* programName) {
    const ParsedOptions parsed = parseOptions(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s (try --help)\n", programName, oneLine(parsed.error).c_str());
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
    // The Wiener mode has coefficients of its own; the tuning words are the subtraction's.
    const bool wiener = options.method == Method::wiener;
    if (!wiener && !options.wienerOption.empty()) {
        std::fprintf(stderr, "%s: %s: applies to --method wiener only\n", programName,
                     options.wienerOption.substr(0, options.wienerOption.find(' ')).c_str());
        return 2;
    }
    if (wiener && argumentForm(static_cast<int>(options.words.size())) != ArgumentForm::OnlyPath) {
        std::fprintf(stderr, "%s: --method wiener takes no band edges, thresholds or caps (they tune --method "
                             "subtract); give the input alone\n", programName);
        return 2;
    }

    ProgramRun run{options, programName, verbose, wiener, {}, {}, 1, {}, false, {}, false, {}, {}};
    int status = readNoiseOption(run);
    if (status == goOn) {
        status = checkStreams(run);
    }
    return status == goOn ? openInput(run) : status;
}

} // namespace hushband
