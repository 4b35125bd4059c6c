// The one line printed for an exception that ended the run.
#include "app/failure.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace hushband;

std::string reported(const std::exception_ptr& failure) {
    char* text = nullptr;
    size_t length = 0;
    std::FILE* stream = ::open_memstream(&text, &length);
    reportFailure(stream, "hushband", failure);
    std::fclose(stream);
    std::string line(text, length);
    std::free(text);
    return line;
}

TEST(FailureReport, NamesTheProgramAndTheReasonOnOneLine) {
    const std::vector<std::pair<std::exception_ptr, std::string>> cases{
        {std::make_exception_ptr(std::bad_alloc()), "hushband: out of memory\n"},
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
         "hushband: cannot start a thread: Resource temporarily unavailable\n"},
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error), "pipeline")),
         "hushband: pipeline: Input/output error\n"},
        {std::make_exception_ptr(std::runtime_error("the pipeline stopped")), "hushband: the pipeline stopped\n"},
        {std::make_exception_ptr(42), "hushband: unexpected failure\n"},
    };
    for (const auto& [failure, line] : cases) {
        EXPECT_EQ(reported(failure), line);
    }
}

} // namespace
