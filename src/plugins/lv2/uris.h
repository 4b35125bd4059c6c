// The LV2 plugins' URIs, under the project's own namespace.
#pragma once

namespace hushband::plugins {

constexpr const char* monoUri = "https://hushband.org/plugins/hushband#mono";
constexpr const char* stereoUri = "https://hushband.org/plugins/hushband#stereo";

} // namespace hushband::plugins
