// libFuzzer target for the WAV reader: arbitrary bytes go through WavReader as a file and as a
// pipe, as the program reads its input, and every result must keep the reader's guarantees (see
// tests/support/wav_properties.h); an accepted file is also encoded for output in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/wav_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string violated = wav_properties::violation(bytes);
    if (!violated.empty()) {
        std::fprintf(stderr, "the WAV reader broke a guarantee: %s\n", violated.c_str());
        std::abort();
    }
    return 0;
}
