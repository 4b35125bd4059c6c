// The LV2 plugins of the bundle lib/lv2/hushband.lv2: <https://hushband.org/plugins/hushband#mono>
// and #stereo (two channels, each denoised on its own). The ports are those of the LADSPA plugins,
// in the same order, and then an atom input port that takes patch:Set of the parameter
// #noise_profile, a path to a noise profile file; hushband.ttl describes them (written by lv2_ttl
// from the same table).
//
// The profile file is read on the host's worker (LV2 worker extension), never in run(): run()
// hands the path to the worker, which loads the file, checks that it fits and hands it to the
// denoiser, which uses it from the next activation on (or from the first callback when none has
// come since activation). A profile that cannot be read or does not fit leaves the plugin as it
// was, with one line on stderr. The path is kept in the plugin's state (LV2 state extension,
// mapped with state:mapPath when the host gives it), and restoring it loads the file again.
#include "plugins/controls.h"
#include "plugins/denoiser.h"
#include "plugins/lv2/uris.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace hushband::plugins {
namespace {

constexpr int32_t maxChannels = 2;
// The longest path run() hands to the worker (the atom is copied whole into the worker's message).
constexpr uint32_t longestPath = 4096;

struct Uris {
    LV2_URID atomObject = 0;
    LV2_URID atomPath = 0;
    LV2_URID atomUrid = 0;
    LV2_URID patchSet = 0;
    LV2_URID patchProperty = 0;
    LV2_URID patchValue = 0;
    LV2_URID profile = 0;
};

struct Instance {
    Instance(Denoiser* d, int32_t c) : denoiser(d), channels(c) {}
    Denoiser* denoiser;
    int32_t channels;
    const float* in[maxChannels] = {};
    float* out[maxChannels] = {};
    const float* controlPorts[controlCount] = {};
    float* latency = nullptr;
    const LV2_Atom_Sequence* control = nullptr;
    float controlValues[controlCount] = {};
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    Uris uris;
    // The path of the profile in use or waiting for the next run, for save(); the worker writes
    // it, save() reads it, neither on the audio thread.
    std::mutex pathLock;
    std::string path;
};

const void* featureData(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
    }
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*,
                       const LV2_Feature* const* features) {
    const int32_t channels = std::strcmp(descriptor->URI, monoUri) == 0 ? 1 : 2;
    Denoiser* denoiser = Denoiser::create(channels, sampleRate);
    if (denoiser == nullptr) return nullptr;
    auto* instance = new (std::nothrow) Instance(denoiser, channels);
    if (instance == nullptr) {
        delete denoiser;
        return nullptr;
    }
    for (int32_t i = 0; i < controlCount; ++i) instance->controlValues[i] = controls[i].defaultValue;
    // Without a map the profile parameter cannot be understood: the plugin runs without it.
    instance->map = static_cast<LV2_URID_Map*>(const_cast<void*>(featureData(features, LV2_URID__map)));
    instance->schedule =
        static_cast<LV2_Worker_Schedule*>(const_cast<void*>(featureData(features, LV2_WORKER__schedule)));
    if (LV2_URID_Map* map = instance->map) {
        Uris& uris = instance->uris;
        uris.atomObject = map->map(map->handle, LV2_ATOM__Object);
        uris.atomPath = map->map(map->handle, LV2_ATOM__Path);
        uris.atomUrid = map->map(map->handle, LV2_ATOM__URID);
        uris.patchSet = map->map(map->handle, LV2_PATCH__Set);
        uris.patchProperty = map->map(map->handle, LV2_PATCH__property);
        uris.patchValue = map->map(map->handle, LV2_PATCH__value);
        uris.profile = map->map(map->handle, profileUri);
    }
    return instance;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* instance = static_cast<Instance*>(handle);
    const auto channels = static_cast<uint32_t>(instance->channels);
    if (port < channels)
        instance->in[port] = static_cast<const float*>(data);
    else if (port < 2 * channels)
        instance->out[port - channels] = static_cast<float*>(data);
    else if (port == 2 * channels + firstAppendedControl)
        instance->latency = static_cast<float*>(data);
    else if (port == 2 * channels + firstAppendedControl + 1)
        instance->control = static_cast<const LV2_Atom_Sequence*>(data);
    else if (const int32_t control = controlAtPort(static_cast<int32_t>(port - 2 * channels), 1); control >= 0)
        instance->controlPorts[control] = static_cast<const float*>(data);
}

void activate(LV2_Handle handle) { static_cast<Instance*>(handle)->denoiser->activate(); }

// A patch:Set of the profile parameter to a path: hands the path atom to the worker.
void takeMessages(Instance* instance) {
    const Uris& uris = instance->uris;
    if (instance->control == nullptr || instance->map == nullptr || instance->schedule == nullptr) return;
    LV2_ATOM_SEQUENCE_FOREACH(instance->control, event) {
        if (event->body.type != uris.atomObject) continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype != uris.patchSet) continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(object, uris.patchProperty, &property, uris.patchValue, &value, 0);
        if (property == nullptr || property->type != uris.atomUrid ||
            reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris.profile)
            continue;
        if (value == nullptr || value->type != uris.atomPath || value->size == 0 || value->size > longestPath) continue;
        instance->schedule->schedule_work(instance->schedule->handle, sizeof(LV2_Atom) + value->size, value);
    }
}

void run(LV2_Handle handle, uint32_t frames) {
    auto* instance = static_cast<Instance*>(handle);
    takeMessages(instance);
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

// Reads the profile at `path` and hands it to the denoiser when it fits; else one line on stderr
// and nothing changes. Never on the audio thread.
void load(Instance* instance, const std::string& path) {
    hushband_profile* profile = nullptr;
    hushband_result result;
    if (hushband_profile_load(&profile, path.c_str(), &result) != HUSHBAND_OK) {
        // The message names the file.
        std::fprintf(stderr, "hushband plugin: %s; the plugin goes on as it was\n", result.message);
        return;
    }
    std::string why;
    if (!instance->denoiser->fits(profile, &why)) {
        std::fprintf(stderr, "hushband plugin: noise profile %s: %s; the plugin goes on as it was\n", path.c_str(),
                     why.c_str());
        hushband_profile_free(profile);
        return;
    }
    instance->denoiser->offerProfile(profile);
    std::lock_guard<std::mutex> lock(instance->pathLock);
    instance->path = path;
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t size,
                       const void* data) {
    auto* instance = static_cast<Instance*>(handle);
    const auto* atom = static_cast<const LV2_Atom*>(data);
    if (size < sizeof(LV2_Atom) || atom->size + sizeof(LV2_Atom) > size) return LV2_WORKER_ERR_UNKNOWN;
    try {
        // A path atom is a string with its terminating zero; one without is taken up to its end.
        const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(atom));
        load(instance, std::string(text, strnlen(text, atom->size)));
    } catch (...) {
        std::fprintf(stderr, "hushband plugin: out of memory reading a noise profile; the plugin goes on as it was\n");
    }
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status workResponse(LV2_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }

// A path from state maps back and forth through the host's state:mapPath when it gives one.
struct PathMapping {
    const LV2_State_Map_Path* map = nullptr;
    const LV2_State_Free_Path* free = nullptr;
    explicit PathMapping(const LV2_Feature* const* features)
        : map(static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath))),
          free(static_cast<const LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath))) {}
    std::string apply(const std::string& path, bool abstract) const {
        if (map == nullptr) return path;
        char* mapped =
            abstract ? map->abstract_path(map->handle, path.c_str()) : map->absolute_path(map->handle, path.c_str());
        if (mapped == nullptr) return path;
        std::string result = mapped;
        if (free != nullptr)
            free->free_path(free->handle, mapped);
        else
            std::free(mapped);
        return result;
    }
};

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const* features) {
    auto* instance = static_cast<Instance*>(handle);
    if (instance->map == nullptr) return LV2_STATE_SUCCESS;
    try {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(instance->pathLock);
            path = instance->path;
        }
        if (path.empty()) return LV2_STATE_SUCCESS;
        const std::string stored = PathMapping(features).apply(path, true);
        return store(state, instance->uris.profile, stored.c_str(), stored.size() + 1, instance->uris.atomPath,
                     LV2_STATE_IS_POD);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const* features) {
    auto* instance = static_cast<Instance*>(handle);
    if (instance->map == nullptr) return LV2_STATE_SUCCESS;
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const auto* value = static_cast<const char*>(retrieve(state, instance->uris.profile, &size, &type, &flags));
    if (value == nullptr || type != instance->uris.atomPath || size == 0) return LV2_STATE_SUCCESS;
    try {
        load(instance, PathMapping(features).apply(std::string(value, strnlen(value, size)), false));
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

const LV2_Worker_Interface workerInterface = {work, workResponse, nullptr};
const LV2_State_Interface stateInterface = {save, restore};

const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &workerInterface;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &stateInterface;
    return nullptr;
}

const LV2_Descriptor descriptors[2] = {
    {monoUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
    {stereoUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
};

} // namespace
} // namespace hushband::plugins

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < 2 ? &hushband::plugins::descriptors[index] : nullptr;
}
