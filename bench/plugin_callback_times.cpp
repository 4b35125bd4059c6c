// Times the LADSPA plugin's process callback as a real-time host calls it: callbacks of a fixed
// size, each started when its audio is due (the clock paced at the sample rate), over a noisy
// recording. Prints the worst, the 99.9th percentile and the mean callback time per size (wall
// time), and how many callbacks blocked (a voluntary context switch:
// a wait for the worker) or were preempted (an involuntary one: the machine's other work). The
// callback thread asks for real-time scheduling (SCHED_FIFO) after the worker has started, as a
// real-time host's audio thread has it, and says whether it got it.
//
//   plugin_callback_times PLUGIN.so INPUT.wav SECONDS [NOISE_MODE [FRAMES...]]
//
// NOISE_MODE is the plugin's "noise" control (0 own frames, 1 learn seconds, 2 auto); FRAMES
// default to 64 and 1024. The input is read as float and looped to SECONDS.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <ladspa.h>
#include <pthread.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/resource.h>

#include "plugins/controls.h"

using hushband::plugins::controlCount;
using hushband::plugins::controls;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PLUGIN.so INPUT.wav SECONDS [NOISE_MODE[:METHOD] [FRAMES...]]\n", argv[0]);
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[2], SFM_READ, &info);
    if (file == nullptr || info.channels != 1) {
        std::fprintf(stderr, "%s: cannot read a mono file\n", argv[2]);
        return 1;
    }
    std::vector<float> once(static_cast<size_t>(info.frames));
    sf_read_float(file, once.data(), info.frames);
    sf_close(file);
    const auto frames = static_cast<size_t>(std::atof(argv[3]) * info.samplerate);
    std::vector<float> input(frames);
    for (size_t i = 0; i < frames; ++i) input[i] = once[i % once.size()];
    const float mode = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 0.0f;
    const char* methodText = argc > 4 ? std::strchr(argv[4], ':') : nullptr;
    const float method = methodText != nullptr ? static_cast<float>(std::atof(methodText + 1)) : 0.0f;
    std::vector<long> sizes;
    for (int i = 5; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {64, 1024};

    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto descriptorOf = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    const LADSPA_Descriptor* descriptor = descriptorOf(0);
    for (const long size : sizes) {
        LADSPA_Handle handle = descriptor->instantiate(descriptor, static_cast<unsigned long>(info.samplerate));
        std::vector<float> in(static_cast<size_t>(size)), out(static_cast<size_t>(size));
        float values[controlCount];
        for (int i = 0; i < controlCount; ++i) values[i] = controls[i].defaultValue;
        values[hushband::plugins::noiseControl] = mode;
        values[hushband::plugins::methodControl] = method;
        float latency = 0;
        descriptor->connect_port(handle, 0, in.data());
        descriptor->connect_port(handle, 1, out.data());
        // The controls before the latency port, the latency, then those appended after it.
        for (long port = 2; port < 2 + controlCount + 1; ++port) {
            const int32_t control = hushband::plugins::controlAtPort(static_cast<int32_t>(port - 2), 0);
            float* value = control < 0 ? &latency : &values[control];
            descriptor->connect_port(handle, static_cast<unsigned long>(port), value);
        }
        descriptor->activate(handle);
        sched_param priority{};
        priority.sched_priority = 50;
        const bool realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
        std::vector<double> times;
        long blocked = 0, preempted = 0;
        const auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at + static_cast<size_t>(size) <= frames; at += static_cast<size_t>(size)) {
            std::this_thread::sleep_until(start +
                                          std::chrono::duration<double>(static_cast<double>(at) / info.samplerate));
            std::copy_n(input.begin() + static_cast<long>(at), size, in.begin());
            rusage usageBefore{}, usageAfter{};
            getrusage(RUSAGE_THREAD, &usageBefore);
            const auto before = std::chrono::steady_clock::now();
            descriptor->run(handle, static_cast<unsigned long>(size));
            times.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
            getrusage(RUSAGE_THREAD, &usageAfter);
            blocked += usageAfter.ru_nvcsw > usageBefore.ru_nvcsw;
            preempted += usageAfter.ru_nivcsw > usageBefore.ru_nivcsw;
        }
        priority.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &priority);
        descriptor->deactivate(handle);
        descriptor->cleanup(handle);
        double sum = 0;
        for (const double time : times) sum += time;
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%5ld-frame callbacks (%.1f us of audio each): %zu over %.0f s%s, latency %.0f frames; wall: worst "
                    "%.1f us, 99.9%% %.1f us, mean %.2f us; %ld blocked, %ld preempted\n",
                    size, 1e6 * static_cast<double>(size) / info.samplerate, times.size(), std::atof(argv[3]),
                    realTime ? " at SCHED_FIFO" : " (no real-time scheduling)", static_cast<double>(latency),
                    sorted.back(), sorted[sorted.size() * 999 / 1000], sum / static_cast<double>(times.size()), blocked,
                    preempted);
    }
    dlclose(library);
    return 0;
}
