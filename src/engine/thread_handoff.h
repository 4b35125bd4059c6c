// Hand-offs between threads that ThreadSanitizer cannot see for itself. The pipeline library is
// not built with the sanitizer, so the order it keeps between the stages of one block (and
// between the runs of an in-order stage) is invisible to it; the stages declare it here. In
// every other build these do nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define HUSHBAND_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HUSHBAND_THREAD_SANITIZER 1
#endif
#endif

#ifdef HUSHBAND_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace hushband {

// The calling thread is done with `object`: whoever takes it over next sees all it did.
inline void handOff(const void* object) {
#ifdef HUSHBAND_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}

// The calling thread takes over `object` from the thread that handed it off.
inline void takeOver(const void* object) {
#ifdef HUSHBAND_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}

} // namespace hushband
