// The LV2 plugins' URIs, under the project's own namespace.
#pragma once

namespace hushband::plugins {

constexpr const char* monoUri = "https://hushband.org/plugins/hushband#mono";
constexpr const char* stereoUri = "https://hushband.org/plugins/hushband#stereo";
// The parameter that names a noise profile file (a path, set with patch:Set and kept in state).
constexpr const char* profileUri = "https://hushband.org/plugins/hushband#noise_profile";
// The atom input port that takes patch:Set, after the latency port.
constexpr const char* controlSymbol = "control";

} // namespace hushband::plugins
