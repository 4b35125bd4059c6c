// The C interface against the program: a buffer or a file denoised through the library gives the
// samples the program writes for the same input and settings; bad arguments come back as codes
// and messages; calls on several threads at once give what they give one at a time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "hushband/hushband.h"
#include "samples/sample_coding.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

const std::string example = std::string(HUSHBAND_SOURCE_DIR) + "/examples/original.wav";
constexpr int32_t exampleRate = 48000;
constexpr size_t headerBytes = 44; // the example and the program's output for it have the canonical header

// Decodes little-endian 16-bit samples after the fixed header; the division by 2 drops an odd
// trailing byte.
std::vector<int16_t> samplesOf(const std::string& bytes) {
    std::vector<int16_t> samples((bytes.size() - headerBytes) / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<uint8_t>(bytes[headerBytes + 2 * i]);
        const auto high = static_cast<uint8_t>(bytes[headerBytes + 2 * i + 1]);
        // The bytes are joined as unsigned, and the cast then wraps values of 0x8000 and up to
        // negatives: bytes 0x00 and 0xFF give 0xFF00, which is -256.
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
    }
    return samples;
}

const std::vector<int16_t>& exampleSamples() {
    // Read and decoded once, on the first call; every later call returns the same vector.
    static const std::vector<int16_t> samples = samplesOf(readFile(example));
    return samples;
}

// The program's output.wav for the example and `words` after the path.
std::string programOutput(const std::vector<std::string>& words) {
    TempDir dir;
    std::vector<std::string> args{example};
    args.insert(args.end(), words.begin(), words.end());
    // The program runs with the temporary directory as its working directory and leaves output.wav
    // there; the file is read before dir removes it.
    const ProgramRun run = runProgram(HUSHBAND_PROGRAM, args, dir.path().string());
    // EXPECT rather than ASSERT, so a failed run is reported but does not stop the caller.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return readFile(dir.file("output.wav"));
}

// A command line's words and the same settings for the library.
struct SettingsCase {
    const char* name;
    std::vector<std::string> words;
    hushband_settings settings;
};

// Each case's words, given to the program, must mean the same as its settings record. Every record
// starts from hushband_settings_init, so any field a case does not set keeps its default.
std::vector<SettingsCase> settingsCases() {
    hushband_settings defaults;
    hushband_settings_init(&defaults);
    hushband_settings full = defaults;
    const double edges[3] = {120, 5000.5, 21000};
    const double thresholds[4] = {2, 0.5, 1e-3, 7};
    const double caps[4] = {1.25, 0, 4, 2.5};
    // The eleven numbers of the full command line map in order onto the three edges, the four
    // thresholds and the four caps.
    std::memcpy(full.edges_hz, edges, sizeof edges);
    std::memcpy(full.thresholds, thresholds, sizeof thresholds);
    std::memcpy(full.caps, caps, sizeof caps);
    hushband_settings quietest = defaults;
    quietest.noise = "auto";
    hushband_settings stretch = defaults;
    stretch.noise = "0-1";
    hushband_settings wiener = defaults;
    wiener.method = HUSHBAND_METHOD_WIENER;
    // Copied from stretch, so it keeps the noise stretch 0-1 and only the method changes.
    hushband_settings wienerStretch = stretch;
    wienerStretch.method = HUSHBAND_METHOD_WIENER;
    return {{"defaults", {}, defaults},
            {"full", {"120", "5000.5", "21000", "2", "0.5", "1e-3", "7", "1.25", "0", "4", "2.5"}, full},
            {"noise auto", {"--noise", "auto"}, quietest},
            {"noise stretch", {"--noise", "0-1"}, stretch},
            {"wiener", {"--method", "wiener"}, wiener},
            {"wiener stretch", {"--method", "wiener", "--noise", "0-1"}, wienerStretch}};
}

// Takes the settings by value, so the case's own record is left as it was.
hushband_settings withThreads(hushband_settings settings, int32_t threads) {
    settings.threads = threads;
    return settings;
}

// Frames are the interleaved sample count divided by the channel count: 300 samples in 3 channels
// give 100 frames. The rate is always the example's 48000, and the output buffer starts as zeros.
std::vector<int16_t> denoiseInt16(const std::vector<int16_t>& input, int32_t channels,
                                  const hushband_settings& settings) {
    std::vector<int16_t> output(input.size());
    hushband_result result;
    const int status = hushband_denoise(&settings, HUSHBAND_INT16, input.data(), output.data(),
                                        static_cast<int64_t>(input.size()) / channels, channels, exampleRate, &result);
    EXPECT_EQ(status, HUSHBAND_OK) << result.message;
    // The result record must echo the status that the call returned.
    EXPECT_EQ(result.status, status);
    return output;
}

TEST(Library, BuffersAndFilesGiveTheProgramsSamples) {
    for (const SettingsCase& c : settingsCases()) {
        SCOPED_TRACE(c.name);
        // The program's file for the same words is the reference for the buffer, float and file
        // paths alike.
        const std::string expectedFile = programOutput(c.words);
        const std::vector<int16_t> expected = samplesOf(expectedFile);
        ASSERT_EQ(expected.size(), exampleSamples().size());
        {
            // Two threads: the source and sink then run on the pipeline's threads, one block at a time.
            const hushband_settings settings = withThreads(c.settings, 2);
            EXPECT_EQ(denoiseInt16(exampleSamples(), 1, settings), expected);

            // float32 in and out: the same values as the 16-bit path, before the sample coding.
            std::vector<float> in(exampleSamples().size());
            for (size_t i = 0; i < in.size(); ++i) {
                // Decoded with the scale of 32767 that encodeSample uses below, so a float path
                // that matches the 16-bit path gives back the exact 16-bit samples after coding.
                in[i] = hushband::decodeSample(exampleSamples()[i], 32767.0);
            }
            std::vector<float> out(in.size());
            hushband_result result;
            ASSERT_EQ(hushband_denoise(&settings, HUSHBAND_FLOAT32, in.data(), out.data(),
                                       static_cast<int64_t>(in.size()), 1, exampleRate, &result),
                      HUSHBAND_OK)
                << result.message;
            // In every case here the example has noise to learn, so noise_found is 1.
            EXPECT_EQ(result.noise_found, 1);
            std::vector<int16_t> coded(out.size());
            for (size_t i = 0; i < out.size(); ++i) {
                coded[i] = hushband::encodeSample(out[i], 32767.0);
            }
            EXPECT_EQ(coded, expected);

            TempDir dir;
            ASSERT_EQ(hushband_denoise_file(example.c_str(), dir.file("out.wav").c_str(), &settings, &result),
                      HUSHBAND_OK)
                << result.message;
            // A successful call leaves the message empty.
            EXPECT_EQ(result.message, std::string());
            EXPECT_TRUE(readFile(dir.file("out.wav")) == expectedFile);
            // Only the output is left in the directory, with no temporary file beside it.
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
        }
    }
}

// Each channel of an interleaved buffer is denoised as the mono recording of its samples, and
// learns its noise from them (the silent one has none to learn and passes through).
TEST(Library, ChannelsAreDenoisedOnTheirOwn) {
    const std::vector<int16_t>& mono = exampleSamples();
    const size_t frames = mono.size() / 2; // the second half, reversed, as a second channel
    std::vector<int16_t> first(mono.begin(), mono.begin() + frames);
    // The second channel is the last `frames` samples of the example in reverse order, so it
    // differs from the first.
    std::vector<int16_t> second(mono.rbegin(), mono.rbegin() + frames);
    std::vector<int16_t> third(frames, 0);
    std::vector<int16_t> interleaved;
    for (size_t i = 0; i < frames; ++i) {
        interleaved.insert(interleaved.end(), {first[i], second[i], third[i]});
    }
    // A null noise string stands for the default noise setting; auto is tried as well.
    for (const char* noise : {static_cast<const char*>(nullptr), "auto"}) {
        SCOPED_TRACE(noise == nullptr ? "default noise" : noise);
        hushband_settings settings;
        hushband_settings_init(&settings);
        settings.noise = noise;
        const std::vector<int16_t> together = denoiseInt16(interleaved, 3, settings);
        const std::vector<int16_t> channels[] = {denoiseInt16(first, 1, settings), denoiseInt16(second, 1, settings),
                                                 denoiseInt16(third, 1, settings)};
        for (size_t channel = 0; channel < 3; ++channel) {
            std::vector<int16_t> taken;
            for (size_t i = 0; i < frames; ++i) {
                // Takes every third sample from offset `channel`, pulling one channel back out of
                // the interleaved result.
                taken.push_back(together[3 * i + channel]);
            }
            EXPECT_EQ(taken, channels[channel]) << "channel " << channel;
        }
    }
}

TEST(Library, FloatOutputIsFiniteAndEmptyBuffersAreFine) {
    // An infinite sample spoils its frames' spectra; what comes out is 0 there, never NaN.
    std::vector<float> in(100000, 0.0f);
    in[5000] = INFINITY;
    std::vector<float> out(in.size(), 1.0f);
    hushband_result result;
    // Null settings are accepted, and the call succeeds.
    ASSERT_EQ(hushband_denoise(nullptr, HUSHBAND_FLOAT32, in.data(), out.data(), 100000, 1, 8000, &result),
              HUSHBAND_OK);
    for (const float value : out) {
        ASSERT_TRUE(std::isfinite(value));
    }
    // Zero frames with null buffers succeed, while the same nulls with 1000 frames are refused in
    // the next test.
    EXPECT_EQ(hushband_denoise(nullptr, HUSHBAND_INT16, nullptr, nullptr, 0, 2, 8000, &result), HUSHBAND_OK);
}

TEST(Library, BadArgumentsComeBackAsCodesAndMessages) {
    std::vector<int16_t> in(10000, 0);
    const std::vector<int16_t> untouched(10000, 7);
    std::vector<int16_t> out = untouched;
    hushband_settings defaults;
    hushband_settings_init(&defaults);
    // 257 is one past the 256 that the message names as the largest count.
    hushband_settings threads = withThreads(defaults, 257);
    hushband_settings malformed = defaults;
    malformed.noise = "0-1.5s";
    hushband_settings stretch = defaults;
    stretch.noise = "0-1";
    hushband_settings unset = defaults;
    // A size of 0 marks a record that hushband_settings_init never filled; for this case the
    // message is only checked to name that function.
    unset.size = 0;
    hushband_settings method = defaults;
    method.method = 2;
    hushband_settings wienerStretch = stretch;
    wienerStretch.method = HUSHBAND_METHOD_WIENER;
    struct Case {
        const char* name;
        const hushband_settings* settings;
        int format;
        const void* input;
        void* output;
        int64_t frames;
        int32_t channels;
        int32_t rate;
        int status;
        const char* message;
    };
    // With 1000 frames at 8000 Hz the recording lasts 0.125 s, so the 0-1 stretch ends past it.
    // 10000 frames last 1.25 s and cover the stretch, but the all-zero input leaves it silent. In
    // the in-place case, an output at in.data() + 10 overlaps the 500 input frames.
    const Case cases[] = {
        {"format", &defaults, 3, in.data(), out.data(), 1000, 1, 8000, HUSHBAND_ERROR_ARGUMENT,
         "format is 3, expected HUSHBAND_INT16 (1) or HUSHBAND_FLOAT32 (2)"},
        {"null input", &defaults, HUSHBAND_INT16, nullptr, out.data(), 1000, 1, 8000, HUSHBAND_ERROR_ARGUMENT,
         "input is NULL"},
        {"null output", &defaults, HUSHBAND_INT16, in.data(), nullptr, 1000, 1, 8000, HUSHBAND_ERROR_ARGUMENT,
         "output is NULL"},
        {"frames", &defaults, HUSHBAND_INT16, in.data(), out.data(), -1, 1, 8000, HUSHBAND_ERROR_ARGUMENT,
         "frames is -1, expected 0 to 2147483629"},
        {"channels", &defaults, HUSHBAND_INT16, in.data(), out.data(), 1000, 0, 8000, HUSHBAND_ERROR_ARGUMENT,
         "channels is 0, expected 1 to 65535"},
        {"rate", &defaults, HUSHBAND_INT16, in.data(), out.data(), 1000, 1, 0, HUSHBAND_ERROR_ARGUMENT,
         "sample_rate is 0, expected more than 0"},
        {"in place", &defaults, HUSHBAND_INT16, in.data(), in.data() + 10, 500, 1, 8000, HUSHBAND_ERROR_ARGUMENT,
         "input and output overlap; give separate buffers"},
        {"threads", &threads, HUSHBAND_INT16, in.data(), out.data(), 1000, 1, 8000, HUSHBAND_ERROR_ARGUMENT,
         "settings.threads is 257, expected 0 (every core) or 1 to 256"},
        {"settings not filled", &unset, HUSHBAND_INT16, in.data(), out.data(), 1000, 1, 8000,
         HUSHBAND_ERROR_ARGUMENT, nullptr},
        {"malformed noise", &malformed, HUSHBAND_INT16, in.data(), out.data(), 1000, 1, 8000, HUSHBAND_ERROR_ARGUMENT,
         "--noise 0-1.5s: expected auto, or START-END in seconds (0.5-2) or in minutes and seconds (0:00.5-0:02)"},
        {"noise past the end", &stretch, HUSHBAND_INT16, in.data(), out.data(), 1000, 1, 8000,
         HUSHBAND_ERROR_ARGUMENT, "--noise 0-1: the stretch ends past the end of the recording (0.125 s)"},
        {"noise of silence", &stretch, HUSHBAND_INT16, in.data(), out.data(), 10000, 1, 8000, HUSHBAND_ERROR_ARGUMENT,
         "--noise 0-1: the stretch is digital silence, so there is no noise to learn from it"},
        {"method", &method, HUSHBAND_INT16, in.data(), out.data(), 1000, 1, 8000, HUSHBAND_ERROR_ARGUMENT,
         "settings.method is 2, expected HUSHBAND_METHOD_SUBTRACT (0) or HUSHBAND_METHOD_WIENER (1)"},
        {"wiener noise of silence", &wienerStretch, HUSHBAND_INT16, in.data(), out.data(), 10000, 1, 8000,
         HUSHBAND_ERROR_ARGUMENT, "--noise 0-1: the stretch is digital silence, so there is no noise to learn from it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hushband_result result;
        EXPECT_EQ(hushband_denoise(c.settings, c.format, c.input, c.output, c.frames, c.channels, c.rate, &result),
                  c.status);
        EXPECT_EQ(result.status, c.status);
        if (c.message != nullptr) {
            EXPECT_STREQ(result.message, c.message);
        } else {
            EXPECT_NE(std::strstr(result.message, "hushband_settings_init"), nullptr) << result.message;
        }
        // Without a result record the status is all there is.
        EXPECT_EQ(hushband_denoise(c.settings, c.format, c.input, c.output, c.frames, c.channels, c.rate, nullptr),
                  c.status);
        // A refused call writes nothing into the output, whether or not it was given a result
        // record.
        EXPECT_TRUE(out == untouched);
    }
    EXPECT_STREQ(hushband_status_text(HUSHBAND_ERROR_UNSUPPORTED), "not supported by this build");
    // A status outside the known ones gets a fixed text.
    EXPECT_STREQ(hushband_status_text(99), "unknown status");
    EXPECT_STREQ(hushband_version(), HUSHBAND_VERSION_STRING);
}

TEST(Library, FileErrorsLeaveTheOutputAsItWas) {
    TempDir dir;
    const std::string existing = dir.file("out.wav");
    writeFile(existing, "keep me");
    writeFile(dir.file("text.wav"), "not a wav file at all, just some words");
    // A 3000-character name gives a message longer than the record holds, so that case only checks
    // that the message fills the record to its full length.
    const std::string longName(3000, 'x');
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        int status;
        std::string message;
    };
    // The line-end case expects the newline to appear in the message as a backslash and an n.
    // Every case passes null settings.
    const Case cases[] = {
        {"missing input", dir.file("missing.wav"), existing, HUSHBAND_ERROR_INPUT,
         dir.file("missing.wav") + ": No such file or directory"},
        {"refused input", dir.file("text.wav"), existing, HUSHBAND_ERROR_INPUT,
         dir.file("text.wav") + ": not a sound file"},
        {"unknown extension", example, dir.file("out.mp3"), HUSHBAND_ERROR_UNSUPPORTED,
         dir.file("out.mp3") + ": '.mp3' names no format hushband writes"},
        {"no such directory", example, dir.file("nowhere/out.wav"), HUSHBAND_ERROR_OUTPUT,
         "cannot create " + dir.file("nowhere/out.wav") + ": No such file or directory"},
        {"directory", example, dir.path().string(), HUSHBAND_ERROR_OUTPUT,
         "cannot write " + dir.path().string() + ": Is a directory"},
        {"empty output", example, "", HUSHBAND_ERROR_ARGUMENT, "output_path is empty"},
        {"long name", dir.file(longName), existing, HUSHBAND_ERROR_INPUT, ""},
        {"line end in a name", dir.file("a\nb.wav"), existing, HUSHBAND_ERROR_INPUT,
         dir.file("a\\nb.wav") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hushband_result result;
        EXPECT_EQ(hushband_denoise_file(c.input.c_str(), c.output.c_str(), nullptr, &result), c.status);
        if (!c.message.empty()) {
            EXPECT_EQ(std::string(result.message).substr(0, c.message.size()), c.message);
        } else {
            EXPECT_EQ(std::strlen(result.message), sizeof result.message - 1);
        }
        // After every refusal the existing output keeps its bytes and no other entry appears.
        EXPECT_EQ(readFile(existing), "keep me");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.wav", "text.wav"}));
    }
    hushband_result result;
    // A message too long for the record is cut at a character boundary, whichever byte of a
    // three-byte character the cut falls on.
    for (const std::string lead : {"a", "aa", "aaa"}) {
        std::string name = lead;
        for (int i = 0; i < 400; ++i) {
            // The euro sign takes three bytes in UTF-8, so one, two or three leading letters move
            // where the record's cut falls inside such a character.
            name += "\u20ac";
        }
        const std::string path = dir.file(name);
        EXPECT_EQ(hushband_denoise_file(path.c_str(), existing.c_str(), nullptr, &result), HUSHBAND_ERROR_INPUT);
        const std::string message = result.message;
        SCOPED_TRACE(message.size());
        // Dropping a partial character removes at most two bytes from the size - 1 the record
        // holds, so at least size - 3 remain.
        EXPECT_GE(message.size(), sizeof result.message - 3);
        EXPECT_EQ(path.substr(0, message.size()), message);
        // The byte right after the cut must not be a continuation byte (10xxxxxx), so the cut lies
        // between whole characters.
        EXPECT_NE(static_cast<unsigned char>(path[message.size()]) & 0xC0u, 0x80u);
    }
    EXPECT_EQ(hushband_denoise_file(nullptr, existing.c_str(), nullptr, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_STREQ(result.message, "input_path is NULL");

    // A terminal is never written to: refused as an output that cannot be written.
    int master = -1;
    int slave = -1;
    // A pseudo-terminal pair: the slave's name is given as the output path, and the master shows
    // whether anything was sent to it.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string terminal = ::ttyname(slave);
    EXPECT_EQ(hushband_denoise_file(example.c_str(), terminal.c_str(), nullptr, &result), HUSHBAND_ERROR_OUTPUT);
    EXPECT_EQ(std::string(result.message), "cannot write " + terminal + ": it is a terminal (name a file, or a pipe)");
    int waiting = -1;
    // FIONREAD on the master counts bytes written to the slave and not yet read; 0 means the
    // library wrote nothing there.
    EXPECT_EQ(::ioctl(master, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    ::close(slave);
    ::close(master);

    // A noise stretch is checked against the recording's length before the output is begun.
    hushband_settings settings;
    hushband_settings_init(&settings);
    // The expected message gives the example's length as 10.7048 s, so a stretch ending at 60 s is
    // refused, and the message starts with the input path.
    settings.noise = "0-60";
    EXPECT_EQ(hushband_denoise_file(example.c_str(), existing.c_str(), &settings, &result), HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(result.message, example + ": --noise 0-60: the stretch ends past the end of the recording (10.7048 s)");
    EXPECT_EQ(readFile(existing), "keep me");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.wav", "text.wav"}));
}

// A stereo 24-bit FLAC file gives the very file the program writes for it, and its WAV twin
// the samples the program writes for the WAV file.
TEST(Library, FilesOfOtherContainersGiveWhatTheProgramWrites) {
    TempDir dir;
    const std::vector<int16_t>& mono = exampleSamples();
    std::vector<int32_t> frames(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) {
        // The left channel is the example scaled by 256 into the 24-bit range. The right channel
        // is the example reversed, times 200 plus 77, which is always odd, never a multiple of
        // 256, and within ±6,553,523, inside the 24-bit range.
        frames[2 * i] = mono[i] * 256;
        frames[2 * i + 1] = mono[mono.size() - 1 - i] * 200 + 77;
    }
    for (const int format : {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SF_FORMAT_WAV | SF_FORMAT_PCM_24}) {
        SF_INFO info{};
        info.samplerate = exampleRate;
        info.channels = 2;
        info.format = format;
        const std::string name = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "in.flac" : "in.wav";
        SNDFILE* file = sf_open(dir.file(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // libsndfile's int is 32 bits wide: the 24-bit values sit in its top bytes.
        std::vector<int32_t> wide(frames);
        for (int32_t& value : wide) {
            // The shift goes through uint32_t, so negative values shift without signed overflow:
            // -1 becomes 0xFFFFFF00.
            value = static_cast<int32_t>(static_cast<uint32_t>(value) << 8);
        }
        ASSERT_EQ(sf_writef_int(file, wide.data(), static_cast<sf_count_t>(mono.size())),
                  static_cast<sf_count_t>(mono.size()));
        sf_close(file);
    }
    // Given in.flac, the program writes output.flac in the directory, and the library's file is
    // compared with it byte for byte.
    const ProgramRun run = runProgram(HUSHBAND_PROGRAM, {"in.flac"}, dir.path().string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    hushband_result result;
    ASSERT_EQ(hushband_denoise_file(dir.file("in.flac").c_str(), dir.file("library.flac").c_str(), nullptr, &result),
              HUSHBAND_OK)
        << result.message;
    EXPECT_TRUE(readFile(dir.file("library.flac")) == readFile(dir.file("output.flac")));
    // A name without an extension keeps the input's container; another names its own.
    ASSERT_EQ(hushband_denoise_file(dir.file("in.wav").c_str(), dir.file("library").c_str(), nullptr, &result),
              HUSHBAND_OK)
        << result.message;
    // The program's output for in.wav is output.wav, which is the reference for the output name
    // without an extension.
    ASSERT_EQ(runProgram(HUSHBAND_PROGRAM, {"in.wav"}, dir.path().string()).exitCode, 0);
    EXPECT_TRUE(readFile(dir.file("library")) == readFile(dir.file("output.wav")));
}

// Independent calls at once, each with a thread count of its own (up to the most the program
// takes), give what they give one at a time, and neither limits the others' threads nor makes the
// thread library complain on standard error.
TEST(Library, CallsOnSeveralThreadsAtOnce) {
    const std::vector<SettingsCase> cases = settingsCases();
    std::vector<std::vector<int16_t>> alone;
    for (const SettingsCase& c : cases) {
        // Each case's reference is a single call on one thread, made before any concurrent call
        // starts.
        alone.push_back(denoiseInt16(exampleSamples(), 1, withThreads(c.settings, 1)));
    }
    const int32_t threadCounts[] = {2, 3, 4, 8, 16, 256};
    // Twelve calls, two per case. The cases and the thread counts both have six entries and are
    // both indexed by i modulo 6, so calls i and i + 6 repeat the same case with the same count:
    // calls 1 and 7 both run full on 3 threads.
    std::vector<std::vector<int16_t>> together(2 * cases.size());
    std::vector<std::thread> threads;
    // Standard error is captured across all the concurrent calls and must stay empty.
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < together.size(); ++i) {
        threads.emplace_back([&, i] {
            const int32_t count = threadCounts[i % std::size(threadCounts)];
            together[i] = denoiseInt16(exampleSamples(), 1, withThreads(cases[i % cases.size()].settings, count));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    for (size_t i = 0; i < together.size(); ++i) {
        EXPECT_TRUE(together[i] == alone[i % cases.size()]) << "call " << i;
    }
}

// A float buffer's samples are taken as a float file's are: one that is not a number as 0, one
// beyond 2^24 as 2^24, so that one bad sample changes only the frames that hold it.
TEST(Library, FloatBuffersTakeUnusualSamplesAsFilesDo) {
    std::vector<float> clean(exampleSamples().size());
    for (size_t i = 0; i < clean.size(); ++i) {
        clean[i] = hushband::decodeSample(exampleSamples()[i], 32767.0);
    }
    hushband_settings settings;
    hushband_settings_init(&settings);
    settings.threads = 1;
    const auto denoised = [&](const std::vector<float>& in) {
        std::vector<float> out(in.size());
        hushband_result result;
        EXPECT_EQ(hushband_denoise(&settings, HUSHBAND_FLOAT32, in.data(), out.data(),
                                   static_cast<int64_t>(in.size()), 1, exampleRate, &result),
                  HUSHBAND_OK)
            << result.message;
        return out;
    };
    constexpr size_t at = 100000;
    // Each unusual value is paired with the value a float file would be taken as: NaN and infinity
    // as 0, and the largest floats as plus or minus 2^24.
    for (const auto& [unusual, taken] : std::vector<std::pair<float, float>>{
             {std::nanf(""), 0.0f}, {INFINITY, 0.0f}, {3.4e38f, 16777216.0f}, {-3.4e38f, -16777216.0f}}) {
        SCOPED_TRACE(unusual);
        std::vector<float> bad = clean;
        std::vector<float> expected = clean;
        bad[at] = unusual;
        expected[at] = taken;
        const std::vector<float> out = denoised(bad);
        const std::vector<float> want = denoised(expected);
        // Compared bit for bit with memcmp, so equal NaNs count as the same while +0 and -0 count
        // as different, unlike with ==.
        EXPECT_EQ(std::memcmp(out.data(), want.data(), out.size() * sizeof(float)), 0);
    }
}

// More file calls at once than a small table of temporary names would hold, each with the
// named temporary a file system without unnamed files gives: every one writes its output.
TEST(Library, FileCallsOnManyThreadsWithNamedTemporaries) {
    constexpr int calls = 12;
    TempDir dir;
    const std::string expected = programOutput({});
    // Set before any thread starts and cleared only after all of them have joined, so each of the
    // twelve calls sees it.
    ASSERT_EQ(::setenv("HUSHBAND_TEST_NAMED_TEMPORARIES", "1", 1), 0);
    hushband_settings settings;
    hushband_settings_init(&settings);
    settings.threads = 1;
    std::vector<hushband_result> results(calls);
    std::vector<std::thread> threads;
    for (int i = 0; i < calls; ++i) {
        threads.emplace_back([&, i] {
            const std::string output = dir.file(std::to_string(i) + ".wav");
            // Each call has its own result record and output name; the statuses are checked after
            // the join.
            hushband_denoise_file(example.c_str(), output.c_str(), &settings, &results[i]);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ::unsetenv("HUSHBAND_TEST_NAMED_TEMPORARIES");
    for (int i = 0; i < calls; ++i) {
        EXPECT_EQ(results[i].status, HUSHBAND_OK) << "call " << i << ": " << results[i].message;
        EXPECT_TRUE(readFile(dir.file(std::to_string(i) + ".wav")) == expected) << "call " << i;
    }
    // Exactly the twelve outputs remain, so no temporary outlives its call.
    EXPECT_EQ(dir.entries().size(), static_cast<size_t>(calls));
}

// The settings record as a caller built against a header with fewer fields sends it, placed
// right before a page that cannot be read: the library takes the fields the record holds, the
// defaults for the rest, and reads nothing past its end.
struct ShortSettings {
    // Where doubles are 8-byte aligned, the record is 96 bytes: the 4-byte size, 4 bytes of
    // padding, then 3 + 4 + 4 doubles, with edges_hz at offset 8.
    uint32_t size;
    double edges_hz[3];
    double thresholds[4];
    double caps[4];
};

TEST(Library, ShortSettingsRecordsTakeTheDefaultsForTheRest) {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* const pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
    // The record ends on the last byte before the protected page, so any read past its size faults
    // and kills the test.
    auto* const record = reinterpret_cast<ShortSettings*>(static_cast<char*>(pages) + page - sizeof(ShortSettings));
    // Case 1 is full, with every edge, threshold and cap set away from its default.
    const SettingsCase full = settingsCases()[1];
    record->size = sizeof(ShortSettings);
    std::memcpy(record->edges_hz, full.settings.edges_hz, sizeof record->edges_hz);
    std::memcpy(record->thresholds, full.settings.thresholds, sizeof record->thresholds);
    std::memcpy(record->caps, full.settings.caps, sizeof record->caps);
    const auto* const settings = reinterpret_cast<const hushband_settings*>(record);
    const std::vector<int16_t> want = samplesOf(programOutput(full.words));
    std::vector<int16_t> out(exampleSamples().size());
    hushband_result result;
    ASSERT_EQ(hushband_denoise(settings, HUSHBAND_INT16, exampleSamples().data(), out.data(),
                               static_cast<int64_t>(out.size()), 1, exampleRate, &result),
              HUSHBAND_OK)
        << result.message;
    EXPECT_TRUE(out == want);

    // Only the size: every setting is the default. A size that ends inside a field leaves that
    // field at its default too.
    const std::vector<int16_t> defaults = samplesOf(programOutput({}));
    // Size 8 holds only the size field and its padding. With 8-byte alignment, offsetof(edges_hz)
    // + 16 is 24, which ends two doubles into the three of edges_hz. Each tiny record sits at the
    // end of the page over the full record's bytes, so in the 24-byte case the first two edge
    // slots hold that record's leftover caps, 4 and 2.5, and the output must still be the
    // defaults.
    for (const uint32_t size : {uint32_t{8}, uint32_t{offsetof(ShortSettings, edges_hz) + 16}}) {
        SCOPED_TRACE(size);
        auto* const tiny = reinterpret_cast<ShortSettings*>(static_cast<char*>(pages) + page - size);
        tiny->size = size;
        ASSERT_EQ(hushband_denoise(reinterpret_cast<const hushband_settings*>(tiny), HUSHBAND_INT16,
                                   exampleSamples().data(), out.data(), static_cast<int64_t>(out.size()), 1,
                                   exampleRate, &result),
                  HUSHBAND_OK)
            << result.message;
        EXPECT_TRUE(out == defaults);
    }
    ::munmap(pages, 2 * page);
}

} // namespace
