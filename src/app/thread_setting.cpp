/*
 * Turns the text of HUSHBAND_THREADS into a thread count, or into zero and a refusal that quotes
 * the text and names the accepted range.
 */
#include "app/thread_setting.h"

#include <cerrno>
#include <cstdlib>

#include "engine/pipeline.h"

namespace hushband {

ThreadSetting threadSetting(const char* value) {
    if (value == nullptr || *value == '\0') {
        return {usableCores(), {}};
    }
    const std::string text = value;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || parsed < 1 || parsed > maxThreads ||
        !(text[0] >= '0' && text[0] <= '9')) {
        return {0, "HUSHBAND_THREADS is '" + text + "'; expected a whole number from 1 to " +
                       std::to_string(maxThreads)};
    }
    return {static_cast<int32_t>(parsed), {}};
}

} // namespace hushband
