// The LADSPA plugin loaded as a host loads it (dlopen, the descriptor, the ports): its output,
// shifted by the latency it reports, is the library's output for the whole buffer, for every way
// of finding the noise and every callback size; the blocks that wait for the first estimate pass
// through undenoised, alike for every callback size; and the process callback allocates nothing.
// The LV2 plugin, with a host's URID map, worker and state, takes a noise profile file.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <ladspa.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hushband/hushband.h"
#include "plugins/controls.h"
#include "plugins/lv2/uris.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define HUSHBAND_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HUSHBAND_SANITIZED 1
#endif

namespace {

// Allocations made on this thread while `counting` is set (the process callback's own).
thread_local bool counting = false;
std::atomic<long> allocations{0};

[[maybe_unused]] void count() {
    if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

#ifndef HUSHBAND_SANITIZED
// Every allocation of the process goes through these (operator new calls malloc); the plugin,
// loaded later, binds to them as the executable exports them.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(size_t number, size_t size) {
    count();
    return __libc_calloc(number, size);
}
void* realloc(void* pointer, size_t size) {
    count();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size) {
    count();
    void* memory = __libc_memalign(alignment, size);
    if (memory == nullptr) return ENOMEM;
    *pointer = memory;
    return 0;
}
void free(void* pointer) {
    count();
    __libc_free(pointer);
}
}
constexpr bool allocationsCounted = true;
#else
constexpr bool allocationsCounted = false;
#endif

namespace {

using hushband::plugins::controlCount;
using hushband::plugins::controls;

constexpr int32_t rate = 48000;

// Planar channels of float samples.
using Planar = std::vector<std::vector<float>>;

Planar readExample() {
    SF_INFO info{};
    const std::string path = std::string(HUSHBAND_SOURCE_DIR) + "/examples/original.wav";
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return {{}};
    // 16-bit samples s read as s / 32768, as sox and ffmpeg hand them to a plugin.
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_read_float(file, samples.data(), info.frames);
    sf_close(file);
    return {samples};
}

// The example `times` times over, and for two channels the second from the end backwards.
Planar input(int channels, int times) {
    const std::vector<float> once = readExample()[0];
    Planar planar(channels);
    for (int i = 0; i < times; ++i) planar[0].insert(planar[0].end(), once.begin(), once.end());
    if (channels == 2) planar[1].assign(planar[0].rbegin(), planar[0].rend());
    return planar;
}

struct Setting {
    float values[controlCount];
};

Setting defaults() {
    Setting setting{};
    for (int i = 0; i < controlCount; ++i) setting.values[i] = controls[i].defaultValue;
    return setting;
}

// The library's whole-buffer output for the same settings, the noise as the program's words.
Planar expected(const Planar& in, const Setting& setting, const std::string& noise) {
    const auto channels = static_cast<int32_t>(in.size());
    const auto frames = static_cast<int64_t>(in[0].size());
    std::vector<float> interleaved(static_cast<size_t>(frames * channels)), out(interleaved.size());
    for (int64_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c) interleaved[i * channels + c] = in[c][i];
    hushband_settings settings;
    hushband_settings_init(&settings);
    for (int i = 0; i < 3; ++i) settings.edges_hz[i] = setting.values[i];
    for (int i = 0; i < 4; ++i) settings.thresholds[i] = setting.values[3 + i];
    for (int i = 0; i < 4; ++i) settings.caps[i] = setting.values[7 + i];
    settings.noise = noise.empty() ? nullptr : noise.c_str();
    hushband_result result;
    EXPECT_EQ(
        hushband_denoise(&settings, HUSHBAND_FLOAT32, interleaved.data(), out.data(), frames, channels, rate, &result),
        HUSHBAND_OK)
        << result.message;
    Planar planar(channels, std::vector<float>(static_cast<size_t>(frames)));
    for (int64_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c) planar[c][i] = out[i * channels + c];
    return planar;
}

struct HostRun {
    Planar out;
    long latency = -1;
    long callbackAllocations = 0;
};

// Runs the plugin over `in` in callbacks of `callback` frames, as a host does.
HostRun runPlugin(const Planar& in, const Setting& setting, int64_t callback) {
    HostRun run;
    void* library = dlopen(HUSHBAND_LADSPA_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    if (library == nullptr) return run;
    auto descriptorOf = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    const auto channels = static_cast<unsigned long>(in.size());
    const LADSPA_Descriptor* descriptor = descriptorOf(channels == 1 ? 0 : 1);
    EXPECT_EQ(descriptor->PortCount, 2 * channels + controlCount + 1);
    LADSPA_Handle handle = descriptor->instantiate(descriptor, rate);
    const auto frames = static_cast<int64_t>(in[0].size());
    Planar inBuffer(channels, std::vector<float>(static_cast<size_t>(callback)));
    Planar outBuffer = inBuffer;
    float controlValues[controlCount];
    std::copy(setting.values, setting.values + controlCount, controlValues);
    LADSPA_Data latency = -1;
    for (unsigned long c = 0; c < channels; ++c) {
        descriptor->connect_port(handle, c, inBuffer[c].data());
        descriptor->connect_port(handle, channels + c, outBuffer[c].data());
    }
    // The first thirteen controls, the latency, then the method (appended later).
    for (unsigned long i = 0; i < 13; ++i) descriptor->connect_port(handle, 2 * channels + i, &controlValues[i]);
    descriptor->connect_port(handle, 2 * channels + 13, &latency);
    descriptor->connect_port(handle, 2 * channels + 14, &controlValues[hushband::plugins::methodControl]);
    descriptor->activate(handle);
    run.out.assign(channels, std::vector<float>(static_cast<size_t>(frames)));
    allocations = 0;
    for (int64_t at = 0; at < frames; at += callback) {
        const int64_t chunk = std::min(callback, frames - at);
        for (unsigned long c = 0; c < channels; ++c) std::copy_n(in[c].begin() + at, chunk, inBuffer[c].begin());
        counting = true;
        descriptor->run(handle, static_cast<unsigned long>(chunk));
        counting = false;
        for (unsigned long c = 0; c < channels; ++c) std::copy_n(outBuffer[c].begin(), chunk, run.out[c].begin() + at);
    }
    run.callbackAllocations = allocations.load();
    run.latency = std::lround(latency);
    descriptor->deactivate(handle);
    descriptor->cleanup(handle);
    dlclose(library);
    return run;
}

// The first frame where `out`, shifted back by `latency`, parts from `want`, or -1.
int64_t firstDifference(const Planar& out, const Planar& want, long latency) {
    const auto frames = static_cast<int64_t>(out[0].size());
    for (int64_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < out.size(); ++c) {
            const float expect = i < latency ? 0.0f : want[c][i - latency];
            if (std::memcmp(&out[c][i], &expect, sizeof expect) != 0) return i;
        }
    }
    return -1;
}

struct IdentityCase {
    const char* name;
    int channels;
    int times;   // the example this many times over
    float noise; // the noise control: 0 own frames, 1 learn, 2 auto
    float learnSeconds;
    const char* words; // the program's --noise for the same
    int64_t callback;
    long latency; // frames, as hosts must see it
};

// The latency: the frames the stream holds back (a block: a block's frames wait for its last one
// and the next; or the stretch or first minute to learn from, less one) and a quarter of a second
// at 48 kHz.
const IdentityCase identityCases[] = {
    {"own frames, 64-frame callbacks", 1, 2, 0, 1, "", 64, 96000 + 12000},
    {"own frames, 1024-frame callbacks", 1, 2, 0, 1, "", 1024, 96000 + 12000},
    {"learn 1.5 s, callbacks of 1000", 1, 2, 1, 1.5f, "0-1.5", 1000, 96000 + 12000},
    {"learn 2.5 s, stereo, callbacks larger than a piece", 2, 2, 1, 2.5f, "0-2.5", 8192, 120000 - 1 + 12000},
    {"auto, callbacks of 512", 1, 7, 2, 1, "auto", 512, 2880000 - 1 + 12000},
};

TEST(PluginCallback, OutputShiftedByTheLatencyIsTheLibrarysAndTheCallbackNeverAllocates) {
    for (const IdentityCase& test : identityCases) {
        SCOPED_TRACE(test.name);
        const Planar in = input(test.channels, test.times);
        Setting setting = defaults();
        setting.values[hushband::plugins::noiseControl] = test.noise;
        setting.values[hushband::plugins::learnSecondsControl] = test.learnSeconds;
        if (test.channels == 2) setting.values[8] = 1.5f; // a band-1 cap of 1.5, as the words 3 1.5 3 5
        const HostRun run = runPlugin(in, setting, test.callback);
        EXPECT_EQ(run.latency, test.latency);
        ASSERT_LT(run.latency, static_cast<long>(in[0].size())) << "nothing would come out";
        EXPECT_EQ(firstDifference(run.out, expected(in, setting, test.words), run.latency), -1);
        if (allocationsCounted) {
            EXPECT_EQ(run.callbackAllocations, 0);
        }
    }
    if (!allocationsCounted) {
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    }
}

// With the blocks' own frames, a recording that starts with blocks without noise-only frames (a
// steady tone over faint noise): those blocks wait for the first estimate longer than the latency,
// so they come out as they went in, up to the start of the first block that has such frames; from
// there on the output is the library's. Each channel of the stereo plugin on its own: a channel
// with noise-only frames in its first block is the library's from the start while the other
// passes through. The same samples for every callback size.
TEST(PluginCallback, BlocksThatWaitForTheFirstEstimatePassThroughAlikeForEveryCallbackSize) {
    constexpr int64_t blockHop = 96000 - 960;
    const std::vector<float> example = input(1, 2)[0];
    std::vector<float> toneFirst;
    uint32_t state = 1;
    for (int64_t i = 0; i < 4 * rate; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 2e-3;
        toneFirst.push_back(
            static_cast<float>(0.3 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate) + noise));
    }
    toneFirst.insert(toneFirst.end(), example.begin(), example.end());
    std::vector<float> exampleFirst = example;
    exampleFirst.resize(toneFirst.size(), 0.0f);
    // Each case: the channels, and whether each passes some blocks through.
    const struct {
        const char* name;
        Planar in;
        std::vector<bool> passes;
    } cases[] = {
        {"mono", {toneFirst}, {true}},
        {"stereo, the tone in the second channel", {exampleFirst, toneFirst}, {false, true}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const Planar& in = test.in;
        const Planar want = expected(in, defaults(), "");
        const HostRun first = runPlugin(in, defaults(), 64);
        const long latency = first.latency;
        ASSERT_EQ(latency, 96000 + 12000);
        Planar fromThere = first.out;
        for (size_t channel = 0; channel < in.size(); ++channel) {
            SCOPED_TRACE(channel);
            // The first frame that is not the input's own is the start of a block, and from it on
            // every frame is the library's.
            const auto frames = static_cast<int64_t>(in[channel].size());
            int64_t passed = 0;
            while (passed + latency < frames && first.out[channel][passed + latency] == in[channel][passed]) {
                ++passed;
            }
            EXPECT_EQ(passed > 0, test.passes[channel]) << passed;
            EXPECT_EQ(passed % blockHop, 0) << passed;
            const int64_t firstBlock = passed / blockHop * blockHop;
            bool denoisedBefore = firstBlock == 0;
            for (int64_t i = 0; i < firstBlock; ++i)
                denoisedBefore = denoisedBefore || want[channel][i] != in[channel][i];
            EXPECT_TRUE(denoisedBefore) << "the library leaves the waiting blocks as they are: nothing is shown";
            for (int64_t i = latency; i < firstBlock + latency; ++i) fromThere[channel][i] = want[channel][i - latency];
        }
        EXPECT_EQ(firstDifference(fromThere, want, latency), -1);
        for (const int64_t callback : {int64_t{1024}, int64_t{8192}}) {
            SCOPED_TRACE(callback);
            const HostRun run = runPlugin(in, defaults(), callback);
            EXPECT_TRUE(run.out == first.out);
        }
    }
}

// A stretch to learn from that the library refuses (digital silence): the input passes through,
// delayed by the same latency, and the run goes on.
TEST(PluginCallback, ARefusedStretchPassesTheInputThroughDelayed) {
    const Planar example = input(1, 1);
    Planar in(1, std::vector<float>(static_cast<size_t>(rate), 0.0f));
    in[0].insert(in[0].end(), example[0].begin(), example[0].end());
    Setting setting = defaults();
    setting.values[hushband::plugins::noiseControl] = 1;
    hushband_settings settings;
    hushband_settings_init(&settings);
    settings.noise = "0-1";
    std::vector<float> out(in[0].size());
    hushband_result result;
    ASSERT_EQ(hushband_denoise(&settings, HUSHBAND_FLOAT32, in[0].data(), out.data(), static_cast<int64_t>(out.size()),
                               1, rate, &result),
              HUSHBAND_ERROR_ARGUMENT);
    const HostRun run = runPlugin(in, setting, 1024);
    EXPECT_EQ(run.latency, 96000 + 12000);
    EXPECT_EQ(firstDifference(run.out, in, run.latency), -1);
}

// The LV2 plugin as a host loads it, with a host's URID map and worker: a noise profile file named
// with patch:Set on the control port is read on the worker and used from the next activation.
class Lv2Host {
public:
    Lv2Host() {
        features_[0] = {LV2_URID__map, &map_};
        features_[1] = {LV2_WORKER__schedule, &schedule_};
        featureList_[0] = &features_[0];
        featureList_[1] = &features_[1];
        featureList_[2] = nullptr;
        mapPathFeature_ = {LV2_STATE__mapPath, &mapPath_};
        stateFeatures_[0] = &features_[0];
        stateFeatures_[1] = &mapPathFeature_;
        stateFeatures_[2] = nullptr;
        lv2_atom_forge_init(&forge_, &map_);
    }

    // State keeps paths under `directory` as "profiles:NAME" (the host's own abstract paths).
    void keepPathsUnder(const std::string& directory) { directory_ = directory + "/"; }

    LV2_URID map(const char* uri) { return mapUri(this, uri); }

    struct Run {
        Planar out;
        long latency = -1;
        long callbackAllocations = 0;
        std::string saved;       // the profile path in the state saved after the run, as stored
        std::string errorOutput; // the plugin's stderr
    };

    // Restores a state with `restored` as the profile path (none when empty), sets each of `paths`
    // with patch:Set in a callback of its own, then activates the plugin anew and runs `in` in
    // callbacks of `callback` frames, with the noise control at `noise` and the method control at
    // `method`. With `immediate`, the worker runs within schedule_work, as an offline host's may,
    // and the paths are set in the first callback of `in`, without a new activation.
    Run run(const Planar& in, const std::string& restored, const std::vector<std::string>& paths, int64_t callback,
            float noise, bool immediate, float method = 0.0f) {
        Run result;
        void* library = dlopen(HUSHBAND_LV2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library, nullptr) << dlerror();
        if (library == nullptr) return result;
        auto descriptorOf = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        const auto channels = static_cast<uint32_t>(in.size());
        const LV2_Descriptor* descriptor = descriptorOf(channels == 1 ? 0 : 1);
        testing::internal::CaptureStderr();
        LV2_Handle handle = descriptor->instantiate(descriptor, rate, "", featureList_);
        const auto* worker =
            static_cast<const LV2_Worker_Interface*>(descriptor->extension_data(LV2_WORKER__interface));
        const auto* state = static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
        EXPECT_TRUE(worker != nullptr && state != nullptr);
        if (worker == nullptr || state == nullptr) return result;
        Planar inBuffer(channels, std::vector<float>(static_cast<size_t>(std::max<int64_t>(callback, 64))));
        Planar outBuffer = inBuffer;
        float controlValues[controlCount];
        for (int i = 0; i < controlCount; ++i) controlValues[i] = controls[i].defaultValue;
        controlValues[hushband::plugins::noiseControl] = noise;
        controlValues[hushband::plugins::methodControl] = method;
        float latency = -1;
        alignas(8) uint8_t sequence[8192];
        for (uint32_t c = 0; c < channels; ++c) {
            descriptor->connect_port(handle, c, inBuffer[c].data());
            descriptor->connect_port(handle, channels + c, outBuffer[c].data());
        }
        // The first thirteen controls, the latency, the atom port, then the method (appended later).
        for (uint32_t i = 0; i < 13; ++i) descriptor->connect_port(handle, 2 * channels + i, &controlValues[i]);
        descriptor->connect_port(handle, 2 * channels + 13, &latency);
        descriptor->connect_port(handle, 2 * channels + 14, sequence);
        descriptor->connect_port(handle, 2 * channels + 15, &controlValues[hushband::plugins::methodControl]);
        if (!restored.empty()) {
            restored_ = restored;
            state->restore(handle, &Lv2Host::retrieve, this, 0, stateFeatures_);
        }
        descriptor->activate(handle);
        auto* empty = reinterpret_cast<LV2_Atom_Sequence*>(sequence);
        if (immediate) {
            // All the paths in the first callback, each read at once (the first callback's
            // allocations are the worker's, then).
            handle_ = handle;
            worker_ = worker;
            setPaths(sequence, sizeof sequence, paths);
        } else {
            for (const std::string& path : paths) {
                setPaths(sequence, sizeof sequence, {path});
                descriptor->run(handle, 64);
                // The host's worker: the message run() scheduled.
                EXPECT_GT(scheduled_, 0u) << path;
                worker->work(handle, &Lv2Host::respond, this, scheduled_, message_);
                scheduled_ = 0;
            }
            descriptor->deactivate(handle);
            descriptor->activate(handle);
            *empty = {{sizeof(LV2_Atom_Sequence_Body), map(LV2_ATOM__Sequence)}, {0, 0}};
        }
        const auto frames = static_cast<int64_t>(in[0].size());
        result.out.assign(channels, std::vector<float>(static_cast<size_t>(frames)));
        allocations = 0;
        for (int64_t at = 0; at < frames; at += callback) {
            const int64_t chunk = std::min(callback, frames - at);
            for (uint32_t c = 0; c < channels; ++c) std::copy_n(in[c].begin() + at, chunk, inBuffer[c].begin());
            counting = !(immediate && at == 0);
            descriptor->run(handle, static_cast<uint32_t>(chunk));
            counting = false;
            *empty = {{sizeof(LV2_Atom_Sequence_Body), map(LV2_ATOM__Sequence)}, {0, 0}};
            for (uint32_t c = 0; c < channels; ++c)
                std::copy_n(outBuffer[c].begin(), chunk, result.out[c].begin() + at);
        }
        result.callbackAllocations = allocations.load();
        result.latency = std::lround(latency);
        saved_.clear();
        state->save(handle, &Lv2Host::store, this, LV2_STATE_IS_POD, stateFeatures_);
        result.saved = saved_;
        descriptor->deactivate(handle);
        descriptor->cleanup(handle);
        result.errorOutput = testing::internal::GetCapturedStderr();
        handle_ = nullptr;
        worker_ = nullptr;
        dlclose(library);
        return result;
    }

private:
    // A sequence of a patch:Set of the profile parameter for each path, at frame 0.
    void setPaths(uint8_t* sequence, uint32_t size, const std::vector<std::string>& paths) {
        lv2_atom_forge_set_buffer(&forge_, sequence, size);
        // The frames live as long as the forge, which keeps their addresses.
        LV2_Atom_Forge_Frame& sequenceFrame = frames_[0];
        LV2_Atom_Forge_Frame& objectFrame = frames_[1];
        lv2_atom_forge_sequence_head(&forge_, &sequenceFrame, 0);
        for (const std::string& path : paths) {
            lv2_atom_forge_frame_time(&forge_, 0);
            lv2_atom_forge_object(&forge_, &objectFrame, 0, map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge_, map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge_, map(hushband::plugins::profileUri));
            lv2_atom_forge_key(&forge_, map(LV2_PATCH__value));
            lv2_atom_forge_path(&forge_, path.c_str(), static_cast<uint32_t>(path.size()));
            lv2_atom_forge_pop(&forge_, &objectFrame);
        }
        lv2_atom_forge_pop(&forge_, &sequenceFrame);
    }

    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
        auto& uris = static_cast<Lv2Host*>(handle)->uris_;
        const auto found = std::find(uris.begin(), uris.end(), uri);
        if (found != uris.end()) return static_cast<LV2_URID>(found - uris.begin() + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    // Copies the message as a host's ring would, without allocating.
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
        auto* host = static_cast<Lv2Host*>(handle);
        if (host->worker_ != nullptr) return host->worker_->work(host->handle_, &Lv2Host::respond, host, size, data);
        if (size > sizeof host->message_ || host->scheduled_ != 0) return LV2_WORKER_ERR_NO_SPACE;
        std::memcpy(host->message_, data, size);
        host->scheduled_ = size;
        return LV2_WORKER_SUCCESS;
    }
    static char* abstractPath(LV2_State_Map_Path_Handle handle, const char* path) {
        const std::string& directory = static_cast<Lv2Host*>(handle)->directory_;
        const std::string text = path;
        if (text.compare(0, directory.size(), directory) != 0) return strdup(path);
        return strdup(("profiles:" + text.substr(directory.size())).c_str());
    }
    static char* absolutePath(LV2_State_Map_Path_Handle handle, const char* path) {
        const std::string text = path;
        if (text.compare(0, 9, "profiles:") != 0) return strdup(path);
        return strdup((static_cast<Lv2Host*>(handle)->directory_ + text.substr(9)).c_str());
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }
    static LV2_State_Status store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                                  uint32_t) {
        auto* host = static_cast<Lv2Host*>(handle);
        EXPECT_EQ(key, host->map(hushband::plugins::profileUri));
        EXPECT_EQ(type, host->map(LV2_ATOM__Path));
        host->saved_ = std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
        auto* host = static_cast<Lv2Host*>(handle);
        if (key != host->map(hushband::plugins::profileUri)) return nullptr;
        *size = host->restored_.size() + 1;
        *type = host->map(LV2_ATOM__Path);
        *flags = LV2_STATE_IS_POD;
        return host->restored_.c_str();
    }

    std::vector<std::string> uris_;
    LV2_URID_Map map_{this, &Lv2Host::mapUri};
    LV2_Worker_Schedule schedule_{this, &Lv2Host::scheduleWork};
    LV2_Feature features_[2];
    const LV2_Feature* featureList_[3];
    LV2_State_Map_Path mapPath_{this, &Lv2Host::abstractPath, &Lv2Host::absolutePath};
    LV2_Feature mapPathFeature_;
    const LV2_Feature* stateFeatures_[3];
    std::string directory_;
    LV2_Atom_Forge forge_;
    LV2_Atom_Forge_Frame frames_[2];
    alignas(8) uint8_t message_[8192];
    uint32_t scheduled_ = 0;
    // An offline host's worker, run at once from schedule_work.
    LV2_Handle handle_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    std::string saved_;
    std::string restored_;
};

// Learns a profile from `in` (interleaved from planar) over `stretch` at `sampleRate` for `method`
// and writes it.
void saveProfile(const Planar& in, const char* stretch, int32_t sampleRate, const std::string& path,
                 int32_t method = HUSHBAND_METHOD_SUBTRACT) {
    const auto channels = static_cast<int32_t>(in.size());
    const auto frames = static_cast<int64_t>(in[0].size());
    std::vector<float> interleaved(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c) interleaved[i * channels + c] = in[c][i];
    hushband_settings settings;
    hushband_settings_init(&settings);
    settings.noise = stretch;
    settings.method = method;
    hushband_profile* profile = nullptr;
    hushband_result result;
    ASSERT_EQ(hushband_profile_learn(&profile, &settings, HUSHBAND_FLOAT32, interleaved.data(), frames, channels,
                                     sampleRate, &result),
              HUSHBAND_OK)
        << result.message;
    ASSERT_EQ(hushband_profile_save(profile, path.c_str(), &result), HUSHBAND_OK) << result.message;
    hushband_profile_free(profile);
}

// Lines of the plugin's stderr.
int plugInLines(const std::string& text) {
    int lines = 0;
    for (size_t at = text.find("hushband plugin:"); at != std::string::npos; at = text.find("hushband plugin:", at + 1))
        ++lines;
    return lines;
}

// The library's output with the mono profile at `path` for each channel on its own.
Planar expectedWithProfile(const Planar& in, const std::string& path, int32_t method = HUSHBAND_METHOD_SUBTRACT) {
    hushband_profile* profile = nullptr;
    hushband_result result;
    EXPECT_EQ(hushband_profile_load(&profile, path.c_str(), &result), HUSHBAND_OK) << result.message;
    hushband_settings settings;
    hushband_settings_init(&settings);
    settings.noise_mode = HUSHBAND_NOISE_PROFILE;
    settings.noise_profile = profile;
    settings.method = method;
    Planar out(in.size(), std::vector<float>(in[0].size()));
    for (size_t c = 0; c < in.size(); ++c) {
        EXPECT_EQ(hushband_denoise(&settings, HUSHBAND_FLOAT32, in[c].data(), out[c].data(),
                                   static_cast<int64_t>(in[c].size()), 1, rate, &result),
                  HUSHBAND_OK)
            << result.message;
    }
    hushband_profile_free(profile);
    return out;
}

// A noise profile named with patch:Set, or restored from state: the output, shifted by the latency,
// is the library's with that profile (the samples of the run it was learnt in), for one channel
// and for each channel of two; the latency is that of a known estimate, and the callback does not
// allocate. A file that cannot be read or does not fit (another rate, two channels, cut short,
// missing) leaves the plugin as it was, with one line on stderr, and the saved state names the
// profile in use, through the host's state:mapPath.
TEST(PluginCallback, Lv2NoiseProfileFromPatchSetOrStateIsUsedFromTheNextActivation) {
    char directory[] = "/tmp/hushband_lv2_profile_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string dir = directory;
    const std::string good = dir + "/noise.hbn", otherRate = dir + "/44100.hbn", twoChannels = dir + "/stereo.hbn",
                      cut = dir + "/cut.hbn", missing = dir + "/missing.hbn", other = dir + "/other.hbn";
    const Planar mono = input(1, 2);
    const Planar stereo = input(2, 1);
    saveProfile(mono, "0-1.5", rate, good);
    saveProfile(mono, "0-1.5", 44100, otherRate);
    saveProfile(mono, "3-4", rate, other);
    saveProfile(stereo, "0-1.5", rate, twoChannels);
    {
        std::FILE* whole = std::fopen(good.c_str(), "rb");
        ASSERT_NE(whole, nullptr);
        std::vector<char> bytes(1 << 20);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), whole));
        std::fclose(whole);
        std::FILE* part = std::fopen(cut.c_str(), "wb");
        ASSERT_NE(part, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size() / 2, part);
        std::fclose(part);
    }
    const Planar withProfile = expectedWithProfile(mono, good);
    const Planar ownFrames = expected(mono, defaults(), "");
    const Planar stereoWithProfile = expectedWithProfile(stereo, good);
    const Planar withOther = expectedWithProfile(mono, other);
    ASSERT_NE(firstDifference(withProfile, withOther, 0), -1);
    // The profile is the learning run's estimate: it gives that run's samples, not the own frames'.
    ASSERT_EQ(firstDifference(withProfile, expected(mono, defaults(), "0-1.5"), 0), -1);
    ASSERT_NE(firstDifference(withProfile, ownFrames, 0), -1);

    const struct {
        const char* name;
        const Planar* in;
        std::string restored;
        std::vector<std::string> paths;
        float noise;    // the noise control, which a profile overrides
        bool immediate; // the worker runs at once, the paths come with the first samples
        const Planar* want;
        std::string saved;
        int refusals; // lines on stderr
    } cases[] = {
        {"set", &mono, "", {good}, 0, false, &withProfile, "profiles:noise.hbn", 0},
        {"set with the first samples, an offline host's worker",
         &mono,
         "",
         {good},
         0,
         true,
         &withProfile,
         "profiles:noise.hbn",
         0},
        {"set, the noise control on auto", &mono, "", {good}, 2, false, &withProfile, "profiles:noise.hbn", 0},
        {"restored from state", &mono, "profiles:noise.hbn", {}, 0, false, &withProfile, "profiles:noise.hbn", 0},
        {"restored, then another set",
         &mono,
         "profiles:noise.hbn",
         {other},
         0,
         false,
         &withOther,
         "profiles:other.hbn",
         0},
        {"stereo, the mono profile for each channel",
         &stereo,
         "",
         {good},
         0,
         false,
         &stereoWithProfile,
         "profiles:noise.hbn",
         0},
        {"then one of another rate", &mono, "", {good, otherRate}, 0, false, &withProfile, "profiles:noise.hbn", 1},
        {"then one cut short, then a missing one",
         &mono,
         "",
         {good, cut, missing},
         0,
         false,
         &withProfile,
         "profiles:noise.hbn",
         2},
        {"one of two channels alone", &mono, "", {twoChannels}, 0, false, &ownFrames, "", 1},
    };
    Lv2Host host;
    host.keepPathsUnder(dir);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const Lv2Host::Run run = host.run(*test.in, test.restored, test.paths, 1024, test.noise, test.immediate);
        EXPECT_EQ(run.latency, 96000 + 12000);
        EXPECT_EQ(firstDifference(run.out, *test.want, run.latency), -1);
        EXPECT_EQ(run.saved, test.saved);
        EXPECT_EQ(plugInLines(run.errorOutput), test.refusals) << run.errorOutput;
        if (allocationsCounted) {
            EXPECT_EQ(run.callbackAllocations, 0);
        }
    }
    for (const std::string& path : {good, otherRate, twoChannels, cut, other}) std::remove(path.c_str());
    rmdir(directory);
}

// A Wiener profile with the method control on "wiener": the output, shifted by the latency, is the
// library's Wiener run with it, for one channel and two, and the latency is the Wiener stream's (a
// 4096-frame frame and 31 hops of 1024 at 48 kHz, less one, and the margin) whatever the noise
// control says. With the method control on "subtract" the stream refuses the profile: one line on
// stderr, and the input passes through, delayed by the subtraction's latency.
TEST(PluginCallback, Lv2WienerProfileWithTheWienerMethod) {
    char directory[] = "/tmp/hushband_lv2_wiener_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/wiener.hbn";
    const Planar mono = input(1, 2);
    const Planar stereo = input(2, 1);
    saveProfile(mono, "0-1.5", rate, path, HUSHBAND_METHOD_WIENER);
    const Planar monoWant = expectedWithProfile(mono, path, HUSHBAND_METHOD_WIENER);
    const Planar stereoWant = expectedWithProfile(stereo, path, HUSHBAND_METHOD_WIENER);
    ASSERT_NE(firstDifference(monoWant, mono, 0), -1);
    const long wienerLatency = 4096 + 31 * 1024 - 1 + 12000;
    const struct {
        const char* name;
        const Planar* in;
        float noise;
        float method;
        const Planar* want;
        long latency;
        int refusals;
    } cases[] = {
        {"mono", &mono, 0, 1, &monoWant, wienerLatency, 0},
        {"stereo, the noise control on auto", &stereo, 2, 1, &stereoWant, wienerLatency, 0},
        {"the subtract method", &mono, 0, 0, &mono, 96000 + 12000, 1},
    };
    Lv2Host host;
    host.keepPathsUnder(directory);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const Lv2Host::Run run = host.run(*test.in, "", {path}, 1024, test.noise, false, test.method);
        EXPECT_EQ(run.latency, test.latency);
        EXPECT_EQ(firstDifference(run.out, *test.want, run.latency), -1);
        EXPECT_EQ(plugInLines(run.errorOutput), test.refusals) << run.errorOutput;
        if (allocationsCounted) {
            EXPECT_EQ(run.callbackAllocations, 0);
        }
    }
    std::remove(path.c_str());
    rmdir(directory);
}

} // namespace
