#include <exception>

#include "app/failure.h"
#include "app/interrupts.h"
#include "app/run.h"

int main(int argc, char** argv) {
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
