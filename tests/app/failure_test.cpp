// The one line printed for an exception that ended the run.
#include "app/failure.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "wav/writer.h"

namespace {

using namespace hushband;

// Captures what reportFailure writes by handing it an open_memstream stream, which writes into a
// growing heap buffer. The text and length are read only after fclose, because the stream is
// flushed into them then, and the buffer is released with free as open_memstream requires.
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
    // Each case pairs a stored exception with its exact expected line. A bad_alloc gives "out of
    // memory". A system_error whose code is resource_unavailable_try_again gives the thread
    // message, and so does a runtime_error with the pipeline library's text. A system_error's
    // what() text stays ahead of the reason. An exception of a type outside std::exception, here
    // the int 42, gives "unexpected failure".
    const std::vector<std::pair<std::exception_ptr, std::string>> cases{
        {std::make_exception_ptr(std::bad_alloc()), "hushband: out of memory\n"},
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
         "hushband: cannot start a thread: Resource temporarily unavailable\n"},
        // The pipeline library's own report of a thread it could not start.
        {std::make_exception_ptr(std::runtime_error("pthread_create has failed: Resource temporarily unavailable")),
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

// An exception that escapes a thread of its own cannot reach main's handler: the terminate
// handler gives the same line, removes a named temporary output and exits with status 1.
TEST(FailureReport, ExceptionEscapingAThreadEndsTheRunWithOneLine) {
    // The sentinel output.wav must survive unchanged while the named temporary beside it is
    // removed, so the test can tell the two apart.
    TempDir dir;
    writeFile(dir.file("output.wav"), "sentinel");
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    // The escape is expected to end the process, so it runs in a forked child whose standard error
    // goes into the pipe.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(errors[1], STDERR_FILENO);
        ::close(errors[0]);
        reportEscapedExceptions("hushband");
        WavWriter writer(TemporaryKind::named);
        // Exit status 2 marks a setup failure: the writer did not open, or no named temporary
        // appeared as the second entry beside output.wav.
        if (!writer.open(dir.file("output.wav"), WavHeader{}, 32767.0).empty() || dir.entries().size() != 2) {
            ::_exit(2);
        }
        std::thread worker([] { throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable"); });
        // Status 3 is reached only if the process survived the escaped exception.
        worker.join();
        ::_exit(3);
    }
    ::close(errors[1]);
    // The read loop ends at end of file. That comes only once the child has exited, because the
    // parent closed its own write end first.
    std::string text;
    char buffer[256];
    ssize_t count = 0;
    while ((count = ::read(errors[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The run must end by exit rather than by a signal such as SIGABRT. Otherwise the status and
    // whatever was printed are shown.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << text;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(text, "hushband: cannot start a thread: Resource temporarily unavailable\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"output.wav"});
    EXPECT_EQ(readFile(dir.file("output.wav")), "sentinel");
}

} // namespace
