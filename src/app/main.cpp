#include <exception>

#include <malloc.h>

#include "app/failure.h"
#include "app/interrupts.h"
#include "app/run.h"

int main(int argc, char** argv) {
    // Every block allocates and frees the same few megabytes of spectra. Left to itself, the
    // allocator gives that memory back to the system after each block on the pipeline's threads
    // and faults it in again, page by page, for the next one (some 25,000 page faults on a
    // ten-minute file with two threads, against 1,700 with one; 4,800 with these settings).
    // Freed memory is kept up to 64 MiB, and allocations up to 8 MiB come from the heap: the
    // peak of memory in use does not change, only how often the same pages are handed back.
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
    hushband::removeTemporaryOutputOnInterrupt();
    hushband::failWritesBeyondFileSizeLimit();
    hushband::reportEscapedExceptions(HUSHBAND_NAME);
    // Whatever ends the run early ends it with one line and status 1; the writer's
    // destructor has removed the temporary file on the way out.
    try {
        return hushband::runHushband(argc, argv, HUSHBAND_VERBOSE != 0, HUSHBAND_NAME);
    } catch (...) {
        hushband::endRunWithFailure(HUSHBAND_NAME, std::current_exception());
    }
}
