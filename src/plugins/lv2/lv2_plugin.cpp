// The LV2 plugins of the bundle lib/lv2/hushband.lv2: <https://hushband.org/plugins/hushband#mono>
// and #stereo (two channels, each denoised on its own). The ports are those of the LADSPA plugins,
// in the same order; hushband.ttl describes them (written by lv2_ttl from the same table).
#include "plugins/controls.h"
#include "plugins/denoiser.h"
#include "plugins/lv2/uris.h"

#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace hushband::plugins {
namespace {

constexpr int32_t maxChannels = 2;

struct Instance {
    Denoiser* denoiser;
    int32_t channels;
    const float* in[maxChannels] = {};
    float* out[maxChannels] = {};
    const float* controlPorts[controlCount] = {};
    float* latency = nullptr;
    float controlValues[controlCount] = {};
};

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*, const LV2_Feature* const*) {
    const int32_t channels = std::strcmp(descriptor->URI, monoUri) == 0 ? 1 : 2;
    Denoiser* denoiser = Denoiser::create(channels, sampleRate);
    if (denoiser == nullptr) return nullptr;
    auto* instance = new (std::nothrow) Instance{denoiser, channels};
    if (instance == nullptr)
        delete denoiser;
    else
        for (int32_t i = 0; i < controlCount; ++i) instance->controlValues[i] = controls[i].defaultValue;
    return instance;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* instance = static_cast<Instance*>(handle);
    const auto channels = static_cast<uint32_t>(instance->channels);
    if (port < channels)
        instance->in[port] = static_cast<const float*>(data);
    else if (port < 2 * channels)
        instance->out[port - channels] = static_cast<float*>(data);
    else if (port < 2 * channels + controlCount)
        instance->controlPorts[port - 2 * channels] = static_cast<const float*>(data);
    else if (port == 2 * channels + controlCount)
        instance->latency = static_cast<float*>(data);
}

void activate(LV2_Handle handle) { static_cast<Instance*>(handle)->denoiser->activate(); }

void run(LV2_Handle handle, uint32_t frames) {
    auto* instance = static_cast<Instance*>(handle);
    for (int32_t i = 0; i < controlCount; ++i) {
        if (instance->controlPorts[i] != nullptr) instance->controlValues[i] = *instance->controlPorts[i];
    }
    const int64_t latency = instance->denoiser->run(instance->in, instance->out, frames, instance->controlValues);
    if (instance->latency != nullptr) *instance->latency = static_cast<float>(latency);
}

void deactivate(LV2_Handle handle) { static_cast<Instance*>(handle)->denoiser->deactivate(); }

void cleanup(LV2_Handle handle) {
    auto* instance = static_cast<Instance*>(handle);
    delete instance->denoiser;
    delete instance;
}

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor descriptors[2] = {
    {monoUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
    {stereoUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
};

} // namespace
} // namespace hushband::plugins

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < 2 ? &hushband::plugins::descriptors[index] : nullptr;
}
