// Noise profiles through the C interface against the program: a profile the library learns is
// the file --save-noise writes for the same input, byte for byte; used, it gives the bytes of the
// run it was learnt in; files that are not profiles, and profiles that do not fit, are refused
// as the program refuses them, with the settings field named. The typed noise settings give what
// the text gives.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/noise_file.h"
#include "hushband/hushband.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

// Each test runs the program and the library on the example recording, or on a two-channel copy
// made from it with sox, and compares whole byte strings. Profiles are written through
// hushband_profile_save and outputs through hushband_denoise_file, then read back and set against
// the program's own output.wav and saved profile. The helpers put the files they write inside a
// TempDir, and profiles go into a unique_ptr that calls hushband_profile_free. Refusals are
// checked by their return code and the text of result.message, and by output buffers and files
// that are left untouched.
const std::string example = std::string(HUSHBAND_SOURCE_DIR) + "/examples/original.wav";
constexpr size_t headerBytes = 44; // the example has the canonical header

using ProfilePtr = std::unique_ptr<hushband_profile, void (*)(hushband_profile*)>;

// Wrapping every profile this way frees it on scope exit, including when an ASSERT returns from
// the test early.
ProfilePtr owned(hushband_profile* profile) {
    return ProfilePtr(profile, hushband_profile_free);
}

std::vector<int16_t> exampleSamples() {
    const std::string bytes = readFile(example);
    // Samples are 16-bit, so the payload's byte count is halved: a 1044-byte file gives 500
    // samples, and an odd trailing byte would be dropped.
    std::vector<int16_t> samples((bytes.size() - headerBytes) / 2);
    std::memcpy(samples.data(), bytes.data() + headerBytes, samples.size() * 2);
    return samples;
}

// The program's output and saved profile for `input` with `--noise noise`.
struct ProgramFiles {
    std::string output;
    std::string profile;
};
ProgramFiles programRun(const std::string& input, const std::string& noise) {
    TempDir dir;
    const ProgramRun run =
        runProgram(HUSHBAND_PROGRAM, {input, "--noise", noise, "--save-noise", "saved.noise"}, dir.path().string());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return {readFile(dir.file("output.wav")), readFile(dir.file("saved.noise"))};
}

// Saving to a real file and reading it back lets callers compare the library's profile with the
// program's file byte for byte.
std::string savedBytes(const hushband_profile* profile) {
    TempDir dir;
    hushband_result result;
    EXPECT_EQ(hushband_profile_save(profile, dir.file("p.noise").c_str(), &result), HUSHBAND_OK) << result.message;
    return readFile(dir.file("p.noise"));
}

// Both callers compare the returned bytes with the program's output.wav, so every header and
// sample byte must match.
std::string denoisedFile(const std::string& input, const hushband_settings& settings) {
    TempDir dir;
    hushband_result result;
    EXPECT_EQ(hushband_denoise_file(input.c_str(), dir.file("out.wav").c_str(), &settings, &result), HUSHBAND_OK)
        << result.message;
    return readFile(dir.file("out.wav"));
}

// A stereo file made by sox: the example, and the example reversed.
const std::string& stereoExample() {
    // Static, so sox runs once on the first call and every later test reuses the same stereo file
    // for the rest of the run.
    static TempDir dir;
    static const std::string path = [] {
        const std::string reversed = dir.file("reversed.wav");
        const std::string stereo = dir.file("stereo.wav");
        // The first sox call writes the example reversed; the second, with -M, merges the two mono
        // files into one file of two channels.
        EXPECT_EQ(runProgram("/usr/bin/sox", {example, reversed, "reverse"}, dir.path().string()).exitCode, 0);
        EXPECT_EQ(runProgram("/usr/bin/sox", {"-M", example, reversed, stereo}, dir.path().string()).exitCode, 0);
        return stereo;
    }();
    return path;
}

TEST(Profiles, LearntSavedAndUsedAsTheProgramsRun) {
    struct Case {
        const char* noise;
        int mode;
        double start;
        double end;
    };
    // The text form and the typed fields describe the same noise, so auto carries zero start and
    // end, and the stretch "0.25-1.5" becomes 0.25 and 1.5.
    for (const Case& c : {Case{"auto", HUSHBAND_NOISE_AUTO, 0, 0}, Case{"0.25-1.5", HUSHBAND_NOISE_STRETCH, 0.25, 1.5}}) {
        for (const std::string& input : {example, stereoExample()}) {
            SCOPED_TRACE(std::string(c.noise) + " " + input);
            const ProgramFiles want = programRun(input, c.noise);
            hushband_settings text;
            hushband_settings_init(&text);
            // Only the text field is set here and only the mode fields below; setting both at once
            // is refused, as the "text and mode" case shows.
            text.noise = c.noise;
            hushband_settings typed;
            hushband_settings_init(&typed);
            typed.noise_mode = c.mode;
            typed.noise_start = c.start;
            typed.noise_end = c.end;
            // Both forms of settings must learn the same profile and give the same output, which
            // is how the typed settings are shown to equal the text.
            for (const hushband_settings* settings : {&text, &typed}) {
                hushband_profile* learnt = nullptr;
                hushband_result result;
                ASSERT_EQ(hushband_profile_learn_file(&learnt, input.c_str(), settings, &result), HUSHBAND_OK)
                    << result.message;
                const ProfilePtr profile = owned(learnt);
                EXPECT_TRUE(savedBytes(profile.get()) == want.profile);
                EXPECT_TRUE(denoisedFile(input, *settings) == want.output);
                hushband_settings use;
                hushband_settings_init(&use);
                use.noise_mode = HUSHBAND_NOISE_PROFILE;
                use.noise_profile = profile.get();
                // Using two threads must still give the program's bytes exactly.
                use.threads = 2;
                EXPECT_TRUE(denoisedFile(input, use) == want.output);
            }
            // The program's file, loaded and used.
            TempDir dir;
            // Loading the program's own file, rather than the library's save, checks that the
            // reader accepts what the program writes.
            writeFile(dir.file("program.noise"), want.profile);
            hushband_profile* loaded = nullptr;
            hushband_result result;
            ASSERT_EQ(hushband_profile_load(&loaded, dir.file("program.noise").c_str(), &result), HUSHBAND_OK);
            const ProfilePtr profile = owned(loaded);
            // The loaded profile reports the example's rate, and one or two channels depending on
            // whether the mono example or the stereo copy was the input.
            EXPECT_EQ(hushband_profile_sample_rate(profile.get()), 48000);
            EXPECT_EQ(hushband_profile_channels(profile.get()), input == example ? 1 : 2);
            hushband_settings use;
            hushband_settings_init(&use);
            use.noise_mode = HUSHBAND_NOISE_PROFILE;
            use.noise_profile = profile.get();
            EXPECT_TRUE(denoisedFile(input, use) == want.output);

            // A buffer of the same samples learns the same profile and gives the same samples.
            if (input == example) {
                const std::vector<int16_t> samples = exampleSamples();
                hushband_profile* fromBuffer = nullptr;
                // The typed settings are used so the buffer learns with this case's mode and
                // stretch.
                ASSERT_EQ(hushband_profile_learn(&fromBuffer, &typed, HUSHBAND_INT16, samples.data(),
                                                 static_cast<int64_t>(samples.size()), 1, 48000, &result),
                          HUSHBAND_OK)
                    << result.message;
                const ProfilePtr bufferProfile = owned(fromBuffer);
                EXPECT_TRUE(savedBytes(bufferProfile.get()) == want.profile);
                // The settings from the loaded-file test are reused, with only the profile swapped
                // for the one learnt from the buffer.
                use.noise_profile = bufferProfile.get();
                std::vector<int16_t> out(samples.size());
                ASSERT_EQ(hushband_denoise(&use, HUSHBAND_INT16, samples.data(), out.data(),
                                           static_cast<int64_t>(samples.size()), 1, 48000, &result),
                          HUSHBAND_OK);
                EXPECT_EQ(result.noise_found, 1);
                // The buffer output is compared with the program's output past its header.
                EXPECT_EQ(0, std::memcmp(out.data(), want.output.data() + headerBytes, out.size() * 2));
            }
        }
    }
}

// The program's profile file with its version changed and its checksum made good again.
// A profile learnt for the Wiener method is the program's --method wiener file, and gives its run.
TEST(Profiles, WienerProfilesAreTheProgramsToo) {
    // The program runs with the Wiener method and saves its profile, so the library's learnt
    // profile and its denoised output can be checked against both files.
    TempDir dir;
    const ProgramRun run = runProgram(HUSHBAND_PROGRAM,
                                      {example, "--method", "wiener", "--noise", "auto", "--save-noise", "saved.noise"},
                                      dir.path().string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    hushband_settings learning;
    hushband_settings_init(&learning);
    learning.noise_mode = HUSHBAND_NOISE_AUTO;
    learning.method = HUSHBAND_METHOD_WIENER;
    hushband_profile* learnt = nullptr;
    hushband_result result;
    ASSERT_EQ(hushband_profile_learn_file(&learnt, example.c_str(), &learning, &result), HUSHBAND_OK) << result.message;
    const ProfilePtr profile = owned(learnt);
    EXPECT_TRUE(savedBytes(profile.get()) == readFile(dir.file("saved.noise")));
    EXPECT_EQ(hushband_profile_channels(profile.get()), 1);
    EXPECT_EQ(hushband_profile_sample_rate(profile.get()), 48000);
    hushband_settings using_;
    hushband_settings_init(&using_);
    using_.noise_mode = HUSHBAND_NOISE_PROFILE;
    using_.noise_profile = profile.get();
    using_.method = HUSHBAND_METHOD_WIENER;
    EXPECT_TRUE(denoisedFile(example, using_) == readFile(dir.file("output.wav")));
}

// Byte 8 is set to 3, the value the "newer" case expects in its message. A CRC-32 is then computed
// over everything but the last four bytes and stored there low byte first, so the loader gets past
// the checksum and refuses on the version alone.
std::string newerVersion(std::string bytes) {
    bytes[8] = 3;
    const uint32_t crc = hushband::crc32Of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 4);
    for (int i = 0; i < 4; ++i) {
        bytes[bytes.size() - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFFu);
    }
    return bytes;
}

TEST(Profiles, FilesThatAreNotProfilesAreRefused) {
    const std::string saved = programRun(example, "auto").profile;
    std::string damaged = saved;
    // Flipping one bit of the middle byte keeps the length and the start intact, so only the
    // checksum can tell the file is damaged.
    damaged[saved.size() / 2] = static_cast<char>(damaged[saved.size() / 2] ^ 0x10);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // Each case fails a different check: a wrong start, a truncated body (the last 100 bytes
    // removed), a bad checksum, and a version above the one supported.
    const Case cases[] = {
        {"foreign", "RIFF and some more words", "not a noise profile (it does not start as one)"},
        {"cut short", saved.substr(0, saved.size() - 100), "the noise profile is cut short"},
        {"damaged", damaged, "the noise profile is damaged"},
        {"newer", newerVersion(saved), "the noise profile is of a newer format (version 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("p.noise");
        writeFile(path, c.bytes);
        // It starts non-null so the check below shows that a failed load writes null rather than
        // leaving the pointer alone.
        hushband_profile* profile = reinterpret_cast<hushband_profile*>(&dir); // replaced by NULL
        hushband_result result;
        EXPECT_EQ(hushband_profile_load(&profile, path.c_str(), &result), HUSHBAND_ERROR_INPUT);
        EXPECT_EQ(profile, nullptr);
        // rfind at position 0 only matches at the start, so the message must begin with the path
        // and the expected text; the "newer" text may continue after it.
        EXPECT_EQ(std::string(result.message).rfind(path + ": " + c.message, 0), 0u) << result.message;
    }
    hushband_profile* profile = nullptr;
    hushband_result result;
    EXPECT_EQ(hushband_profile_load(&profile, "/nonexistent/p.noise", &result), HUSHBAND_ERROR_INPUT);
    EXPECT_STREQ(result.message, "/nonexistent/p.noise: cannot open the file: No such file or directory");
    // A null profile is the caller's mistake, so it gives the argument error, not the input error
    // the bad files give.
    EXPECT_EQ(hushband_profile_save(nullptr, "x.noise", &result), HUSHBAND_ERROR_ARGUMENT);
}

TEST(Profiles, SettingsThatDoNotFitAreRefusedBeforeAnyOutputNamingTheField) {
    const std::vector<int16_t> samples = exampleSamples();
    hushband_settings auto_;
    hushband_settings_init(&auto_);
    auto_.noise_mode = HUSHBAND_NOISE_AUTO;
    hushband_profile* learnt = nullptr;
    hushband_result result;
    ASSERT_EQ(hushband_profile_learn(&learnt, &auto_, HUSHBAND_INT16, samples.data(),
                                     static_cast<int64_t>(samples.size()), 1, 48000, &result),
              HUSHBAND_OK);
    const ProfilePtr mono = owned(learnt);

    // Each case starts from hushband_settings_init's defaults and changes only what its lambda
    // sets, so the refusal comes from that change alone.
    const auto with = [](auto change) {
        hushband_settings settings;
        hushband_settings_init(&settings);
        change(settings);
        return settings;
    };
    const auto stretch = [&](double start, double end) {
        return with([=](hushband_settings& s) {
            s.noise_mode = HUSHBAND_NOISE_STRETCH;
            s.noise_start = start;
            s.noise_end = end;
        });
    };
    // The mono profile, learnt at 48000 Hz for the default method, is what the rate, channel and
    // method cases fail to match.
    const hushband_settings useMono = with([&](hushband_settings& s) {
        s.noise_mode = HUSHBAND_NOISE_PROFILE;
        s.noise_profile = mono.get();
    });
    struct Case {
        const char* name;
        hushband_settings settings;
        int32_t channels;
        int32_t rate;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"mode", with([](hushband_settings& s) { s.noise_mode = 9; }), 1, 48000,
         "settings.noise_mode is 9, expected HUSHBAND_NOISE_TEXT (0) to HUSHBAND_NOISE_PROFILE (4)"},
        {"text and mode", with([](hushband_settings& s) {
             s.noise = "auto";
             s.noise_mode = HUSHBAND_NOISE_AUTO;
         }),
         1, 48000, "settings.noise and settings.noise_mode both say where the noise is learnt from; set only one"},
        {"negative start", stretch(-1, 1), 1, 48000, "settings.noise_start is -1, expected seconds from 0 on"},
        {"end before start", stretch(2, 1.5), 1, 48000,
         "settings.noise_end is 1.5, expected seconds from noise_start (2) on"},
        {"past the end", stretch(0.25, 60), 1, 48000,
         "settings.noise_start, settings.noise_end (0.25 s, 60 s): the stretch ends past the end of the recording "
         "(10.7048 s)"},
        {"no profile", with([](hushband_settings& s) { s.noise_mode = HUSHBAND_NOISE_PROFILE; }), 1, 48000,
         "settings.noise_profile is NULL, expected a profile for HUSHBAND_NOISE_PROFILE"},
        {"another rate", useMono, 1, 44100,
         "settings.noise_profile: the noise profile was learnt at 48000 Hz, the recording is at 44100 Hz"},
        {"more channels", useMono, 2, 48000,
         "settings.noise_profile: the noise profile holds 1 channel, the recording has 2 channels"},
        {"another method", with([&](hushband_settings& s) {
             s.noise_mode = HUSHBAND_NOISE_PROFILE;
             s.noise_profile = mono.get();
             s.method = HUSHBAND_METHOD_WIENER;
         }),
         1, 48000,
         "settings.noise_profile: the noise profile was learnt for the subtract method, this call uses the wiener "
         "method"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With two channels the same buffer is read as half as many frames, so it still fits the
        // call.
        const int64_t frames = static_cast<int64_t>(samples.size()) / c.channels;
        std::vector<int16_t> out(samples.size(), 7);
        EXPECT_EQ(hushband_denoise(&c.settings, HUSHBAND_INT16, samples.data(), out.data(), frames, c.channels,
                                   c.rate, &result),
                  HUSHBAND_ERROR_ARGUMENT);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(out, std::vector<int16_t>(samples.size(), 7));
    }
    // A file: the existing output is left as it was, and the message names the input.
    TempDir dir;
    const std::string existing = dir.file("out.wav");
    writeFile(existing, "keep me");
    // Stretch settings that run past the end of the recording.
    const hushband_settings past = stretch(0.25, 60);
    EXPECT_EQ(hushband_denoise_file(stereoExample().c_str(), existing.c_str(), &useMono, &result),
              HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(result.message, stereoExample() +
                                  ": settings.noise_profile: the noise profile holds 1 channel, the recording has 2 "
                                  "channels");
    EXPECT_EQ(hushband_denoise_file(example.c_str(), existing.c_str(), &past, &result), HUSHBAND_ERROR_ARGUMENT);
    // The message names settings fields, never the program's --noise option.
    EXPECT_EQ(std::string(result.message).find("--noise"), std::string::npos) << result.message;
    EXPECT_EQ(readFile(existing), "keep me");
    // No temporary or partial file is left beside the untouched output.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});

    // Learning needs something to learn from, and a stretch with noise in it.
    hushband_profile* none = nullptr;
    // With NOISE_OWN there is no stretch or profile to learn from, so learning is refused and the
    // pointer stays null.
    const hushband_settings own = with([](hushband_settings& s) { s.noise_mode = HUSHBAND_NOISE_OWN; });
    EXPECT_EQ(hushband_profile_learn(&none, &own, HUSHBAND_INT16, samples.data(), 1000, 1, 48000, &result),
              HUSHBAND_ERROR_ARGUMENT);
    EXPECT_EQ(none, nullptr);
    // One second of zeros at 48000 Hz holds the whole 0–0.5 s stretch, so the only reason left to
    // refuse is the silence itself.
    const std::vector<int16_t> silence(48000, 0);
    const hushband_settings first = stretch(0, 0.5);
    EXPECT_EQ(hushband_profile_learn(&none, &first, HUSHBAND_INT16, silence.data(), 48000, 1, 48000, &result),
              HUSHBAND_ERROR_ARGUMENT);
    EXPECT_STREQ(result.message, "settings.noise_start, settings.noise_end (0 s, 0.5 s): the stretch is digital "
                                 "silence, so there is no noise to learn from it");
    EXPECT_EQ(none, nullptr);
}

} // namespace
