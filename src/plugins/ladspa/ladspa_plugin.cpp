// The LADSPA plugins in lib/ladspa/hushband.so: "hushband_mono" and "hushband_stereo" (two
// channels, each denoised on its own). Ports: the audio inputs, the audio outputs, the controls
// of plugins/controls.h in their order, and the control output "latency".
#include "plugins/controls.h"
#include "plugins/denoiser.h"

#include <ladspa.h>

#include <cstdint>
#include <new>

namespace hushband::plugins {
namespace {

// Sizes the per-instance port arrays and the port tables of Descriptors; the stereo layout fills
// both slots, the mono one only the first.
constexpr int32_t maxChannels = 2;

// One per instantiate call. It owns its Denoiser, which cleanup deletes, and holds the buffers
// connectPort hands it; run reads them on each block.
struct Instance {
    Denoiser* denoiser;
    int32_t channels;
    // Null until connected. A mono instance keeps the second slot null, and both arrays go to
    // Denoiser::run as they are.
    const LADSPA_Data* in[maxChannels] = {};
    LADSPA_Data* out[maxChannels] = {};
    // Indexed by position in the controls table, not by port number, so the latency port inserted
    // among the controls leaves no gap here.
    const LADSPA_Data* controlPorts[controlCount] = {};
    LADSPA_Data* latency = nullptr;
    // Each entry is set to its control's default in instantiate, so a control port the host never
    // connects keeps its default in every run.
    float controlValues[controlCount] = {};
};

// audioNames lists the inputs, then the outputs; the mono entry uses two names and leaves the rest
// null.
struct Layout {
    unsigned long uniqueId;
    const char* label;
    const char* name;
    int32_t channels;
    const char* audioNames[2 * maxChannels];
};

// Index 0 is mono and 1 is stereo, the same index that ladspa_descriptor takes and Descriptors
// fills.
constexpr Layout layouts[2] = {
    {0x4842D1, "hushband_mono", "hushband noise removal (mono)", 1, {"Input", "Output", nullptr, nullptr}},
    {0x4842D2, "hushband_stereo", "hushband noise removal (stereo)", 2, {"Input L", "Input R", "Output L", "Output R"}},
};

// Counts the audio inputs and outputs, every control and the latency output. Stereo has 2 * 2 +
// controlCount + 1 ports.
constexpr unsigned long portCount(int32_t channels) { return 2 * channels + controlCount + 1; }

// Every control is bounded on both sides by its table minimum and maximum. A default point outside
// the four cases leaves the hint with no default.
LADSPA_PortRangeHintDescriptor hintOf(const Control& control) {
    LADSPA_PortRangeHintDescriptor hint = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;
    if (control.integer) hint |= LADSPA_HINT_INTEGER;
    switch (control.point) {
    case DefaultPoint::Zero:
        return hint | LADSPA_HINT_DEFAULT_0;
    case DefaultPoint::One:
        return hint | LADSPA_HINT_DEFAULT_1;
    case DefaultPoint::Low:
        return hint | LADSPA_HINT_DEFAULT_LOW;
    case DefaultPoint::Middle:
        return hint | LADSPA_HINT_DEFAULT_MIDDLE;
    }
    return hint;
}

LADSPA_Handle instantiate(const LADSPA_Descriptor* descriptor, unsigned long sampleRate) {
    // Inverts portCount. Stereo has PortCount = 4 + controlCount + 1, so (PortCount - controlCount
    // - 1) / 2 = 2; mono gives 1.
    const auto channels = static_cast<int32_t>(descriptor->PortCount - controlCount - 1) / 2;
    Denoiser* denoiser = Denoiser::create(channels, static_cast<double>(sampleRate));
    if (denoiser == nullptr) return nullptr;
    // If the nothrow new fails, the denoiser is deleted and the null instance is returned, which
    // the host takes as a refusal.
    auto* instance = new (std::nothrow) Instance{denoiser, channels};
    if (instance == nullptr)
        delete denoiser;
    else
        for (int32_t i = 0; i < controlCount; ++i) instance->controlValues[i] = controls[i].defaultValue;
    return instance;
}

// Ports run as the inputs, then the outputs, then the controls, with the latency output placed
// where control firstAppendedControl would begin. controlAtPort resolves a control from the offset
// past the audio ports, and a negative answer leaves the port unconnected.
void connectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    auto* instance = static_cast<Instance*>(handle);
    const auto channels = static_cast<unsigned long>(instance->channels);
    if (port < channels)
        instance->in[port] = data;
    else if (port < 2 * channels)
        instance->out[port - channels] = data;
    else if (port == 2 * channels + firstAppendedControl)
        instance->latency = data;
    else if (const int32_t control = controlAtPort(static_cast<int32_t>(port - 2 * channels), 0); control >= 0)
        instance->controlPorts[control] = data;
}

void activate(LADSPA_Handle handle) { static_cast<Instance*>(handle)->denoiser->activate(); }

void run(LADSPA_Handle handle, unsigned long frames) {
    auto* instance = static_cast<Instance*>(handle);
    // Each connected control is copied before the call, so the denoiser sees one set of values for
    // the whole block.
    for (int32_t i = 0; i < controlCount; ++i) {
        if (instance->controlPorts[i] != nullptr) instance->controlValues[i] = *instance->controlPorts[i];
    }
    const int64_t latency =
        instance->denoiser->run(instance->in, instance->out, static_cast<int64_t>(frames), instance->controlValues);
    // The latency from the denoiser is written as a float only when the host has connected that
    // port.
    if (instance->latency != nullptr) *instance->latency = static_cast<LADSPA_Data>(latency);
}

void deactivate(LADSPA_Handle handle) { static_cast<Instance*>(handle)->denoiser->deactivate(); }

// Deletes the denoiser first, then the instance that points to it; the handle is invalid
// afterwards.
void cleanup(LADSPA_Handle handle) {
    auto* instance = static_cast<Instance*>(handle);
    delete instance->denoiser;
    delete instance;
}

// The arrays are sized for the stereo layout, and mono uses the leading part. The descriptors
// point into these arrays, so the object lives as long as the library does, as the function-local
// static below.
struct Descriptors {
    LADSPA_Descriptor descriptors[2];
    LADSPA_PortDescriptor portDescriptors[2][2 * maxChannels + controlCount + 1];
    const char* portNames[2][2 * maxChannels + controlCount + 1];
    LADSPA_PortRangeHint hints[2][2 * maxChannels + controlCount + 1];

    Descriptors() {
        for (int which = 0; which < 2; ++which) {
            const Layout& layout = layouts[which];
            const int32_t channels = layout.channels;
            int port = 0;
            for (int i = 0; i < 2 * channels; ++i, ++port) {
                portDescriptors[which][port] =
                    LADSPA_PORT_AUDIO | (i < channels ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT);
                portNames[which][port] = layout.audioNames[i];
                hints[which][port] = {0, 0.0f, 0.0f};
            }
            for (int32_t i = 0; i < controlCount; ++i) {
                // Latency goes in just before control firstAppendedControl, so the controls before
                // it keep their port numbers and connectPort's 2 * channels + firstAppendedControl
                // names it.
                if (i == firstAppendedControl) {
                    portDescriptors[which][port] = LADSPA_PORT_CONTROL | LADSPA_PORT_OUTPUT;
                    portNames[which][port] = latencySymbol;
                    // A default on an output: sox without -l asks one of every control port it is not given.
                    hints[which][port] = {LADSPA_HINT_DEFAULT_0, 0.0f, 0.0f};
                    ++port;
                }
                const Control& control = controls[i];
                portDescriptors[which][port] = LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT;
                portNames[which][port] = control.name;
                hints[which][port] = {hintOf(control), control.minimum, control.maximum};
                ++port;
            }

            LADSPA_Descriptor& descriptor = descriptors[which];
            // Zeroed first so that the fields not set below, such as run_adding, stay null.
            descriptor = LADSPA_Descriptor{};
            descriptor.UniqueID = layout.uniqueId;
            descriptor.Label = layout.label;
            descriptor.Properties = 0;
            descriptor.Name = layout.name;
            descriptor.Maker = "hushband";
            descriptor.Copyright = "None";
            descriptor.PortCount = portCount(channels);
            descriptor.PortDescriptors = portDescriptors[which];
            descriptor.PortNames = portNames[which];
            descriptor.PortRangeHints = hints[which];
            descriptor.instantiate = instantiate;
            descriptor.connect_port = connectPort;
            descriptor.activate = activate;
            descriptor.run = run;
            descriptor.deactivate = deactivate;
            descriptor.cleanup = cleanup;
        }
    }
};

} // namespace
} // namespace hushband::plugins

// The static is built once, on the first call, by C++ static initialisation. An index of 2 or more
// returns null, which ends a host's enumeration.
extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    static const hushband::plugins::Descriptors descriptors;
    return index < 2 ? &descriptors.descriptors[index] : nullptr;
}
