// libFuzzer target for opening sound files of every container: arbitrary bytes go through the
// kind test, the WAV reader or libsndfile, and every result must keep the guarantees of
// tests/support/audio_file_properties.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/audio_file_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string violated = audio_file_properties::violation(bytes);
    if (!violated.empty()) {
        std::fprintf(stderr, "opening a sound file broke a guarantee: %s\n", violated.c_str());
        std::abort();
    }
    return 0;
}
