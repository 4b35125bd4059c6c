// The key wait without a terminal: runs from scripts never block and never eat their input.
#include "app/key_wait.h"

#include <unistd.h>

#include <gtest/gtest.h>

using namespace hushband;

namespace {

// Standard input is a pipe that already holds a key: a wait that read it would take the byte.
TEST(KeyWait, LeavesInputThatIsNotATerminalUnread) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::write(pipeEnds[1], "k", 1), 1);
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(pipeEnds[0], STDIN_FILENO);
    EXPECT_FALSE(waitForKey());
    EXPECT_FALSE(waitForKey());
    char key = 0;
    const ssize_t count = ::read(STDIN_FILENO, &key, 1);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(key, 'k');
}

} // namespace
