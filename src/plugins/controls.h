// The plugins' controls, one table for the LADSPA and the LV2 plugin (and the LV2 bundle's
// description, which is written from it at build time), so the two cannot drift apart.
#pragma once

#include <cstdint>

namespace hushband::plugins {

// How a host that knows only LADSPA's default hints gets the default: LADSPA has no free default
// value, only points of the range, so each range is chosen so that one of them is exactly the
// program's default (the low point is minimum * 0.75 + maximum * 0.25, exact for these ranges).
enum class DefaultPoint { Zero, One, Low, Middle };

struct Control {
    const char* symbol; // LV2 symbol, and the name ffmpeg's lv2 filter takes in c=symbol=value
    const char* name;   // the name hosts show (LADSPA port name, LV2 lv2:name)
    float minimum;
    float maximum;
    float defaultValue;
    DefaultPoint point;
    bool integer;
};

// How the noise is found (the control "noise").
enum class NoiseMode : int32_t {
    OwnFrames = 0, // each block's own noise-only frames, as the program without --noise
    Learn = 1,     // the first "learn seconds" seconds, as --noise 0-N
    Automatic = 2  // the quietest frames of the first minute, as --noise auto
};

// The denoising method (the control "method"), as the program's --method.
enum class MethodChoice : int32_t {
    Subtract = 0, // spectral subtraction in bands (the default)
    Wiener = 1    // --method wiener: it takes none of the band controls, and learns as "auto" from "own frames"
};

constexpr int32_t controlCount = 14;
constexpr int32_t noiseControl = 11;
constexpr int32_t learnSecondsControl = 12;
constexpr int32_t methodControl = 13;
// The controls from here on came later: their ports follow every port the plugins had before
// (the latency port, and in LV2 the atom port), so that a host's saved port indices stay.
constexpr int32_t firstAppendedControl = 13;

// In the order of the program's words: E0 E1 E2 T0 T1 T2 T3 C0 C1 C2 C3, then the noise, then
// the appended ones.
constexpr Control controls[controlCount] = {
    {"edge0", "Band edge 0 (Hz)", 0.0f, 200.0f, 50.0f, DefaultPoint::Low, false},
    {"edge1", "Band edge 1 (Hz)", 0.0f, 32000.0f, 8000.0f, DefaultPoint::Low, false},
    {"edge2", "Band edge 2 (Hz)", 0.0f, 64000.0f, 16000.0f, DefaultPoint::Low, false},
    {"threshold0", "Threshold band 0", 0.0f, 6.0f, 1.5f, DefaultPoint::Low, false},
    {"threshold1", "Threshold band 1", 0.0f, 6.0f, 3.0f, DefaultPoint::Middle, false},
    {"threshold2", "Threshold band 2", 0.0f, 6.0f, 3.0f, DefaultPoint::Middle, false},
    {"threshold3", "Threshold band 3", 0.0f, 8.0f, 4.0f, DefaultPoint::Middle, false},
    {"cap0", "Cap band 0", 0.0f, 6.0f, 3.0f, DefaultPoint::Middle, false},
    {"cap1", "Cap band 1", 0.0f, 8.0f, 2.0f, DefaultPoint::Low, false},
    {"cap2", "Cap band 2", 0.0f, 6.0f, 3.0f, DefaultPoint::Middle, false},
    {"cap3", "Cap band 3", 0.0f, 10.0f, 5.0f, DefaultPoint::Middle, false},
    {"noise", "Noise from (0 own frames, 1 learn, 2 auto)", 0.0f, 2.0f, 0.0f, DefaultPoint::Zero, true},
    {"learn_seconds", "Learn seconds", 0.1f, 60.0f, 1.0f, DefaultPoint::One, false},
    {"method", "Method (0 subtract, 1 wiener)", 0.0f, 1.0f, 0.0f, DefaultPoint::Zero, true},
};

// The control behind the control port at `offset` from the first control port, for plugins
// whose ports after the leading controls are the latency and then `between` more (-1: not a
// control port).
constexpr int32_t controlAtPort(int32_t offset, int32_t between) {
    if (offset < 0) return -1;
    if (offset < firstAppendedControl) return offset;
    const int32_t appended = offset - firstAppendedControl - 1 - between;
    return appended >= 0 && firstAppendedControl + appended < controlCount ? firstAppendedControl + appended : -1;
}

// The control output port that reports the latency in frames (sox -l and ffmpeg's ladspa
// filter with latency=1 look for this name).
constexpr const char* latencySymbol = "latency";

} // namespace hushband::plugins
