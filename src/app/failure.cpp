#include "app/failure.h"

#include <new>
#include <system_error>

namespace hushband {

void reportFailure(std::FILE* stream, const char* programName, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        std::fprintf(stream, "%s: out of memory\n", programName);
    } catch (const std::system_error& error) {
        // pthread_create's EAGAIN: the limit of threads or the memory for a stack is reached.
        if (error.code() == std::errc::resource_unavailable_try_again) {
            std::fprintf(stream, "%s: cannot start a thread: %s\n", programName, error.what());
        } else {
            std::fprintf(stream, "%s: %s\n", programName, error.what());
        }
    } catch (const std::exception& error) {
        std::fprintf(stream, "%s: %s\n", programName, error.what());
    } catch (...) {
        std::fprintf(stream, "%s: unexpected failure\n", programName);
    }
}

} // namespace hushband
