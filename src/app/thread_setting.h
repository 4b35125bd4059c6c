// The program's thread count, from the environment variable HUSHBAND_THREADS.
#pragma once

#include <cstdint>
#include <string>

namespace hushband {

// The thread count from HUSHBAND_THREADS: `value` (the variable's text, or null when unset) must be
// a whole number from 1 to maxThreads; unset or empty means every core this process may run on.
struct ThreadSetting {
    int32_t threads = 0;
    std::string error; // why the value was refused, else empty
};
ThreadSetting threadSetting(const char* value);

} // namespace hushband
