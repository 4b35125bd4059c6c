// The key wait without a terminal: runs from scripts never block.
#include "app/key_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

using namespace hushband;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(KeyWait, ReturnsAtOnceWhenInputIsNotATerminal) {
    const int saved = ::dup(STDIN_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    ::dup2(devNull, STDIN_FILENO);
    const auto start = Clock::now();
    waitForKey();
    waitForKey();
    const auto elapsed = Clock::now() - start;
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(devNull);
    EXPECT_LT(elapsed, 1s);
}

} // namespace
