// Whole reads and writes: a write that a signal cuts short, reads that stop at the
// end of a file, and a reader that has gone away.
#include "file_io/descriptor_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace hushband;

namespace {

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

void noteSignal(int) {}

// A write far larger than the pipe holds blocks once the pipe is full; a signal then cuts it
// short (the handler does not restart calls). The rest follows, and every byte arrives in order.
TEST(DescriptorIo, WriteAllGoesOnAfterASignalCutsAWriteShort) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    struct sigaction note {};
    struct sigaction saved {};
    note.sa_handler = noteSignal; // sa_flags 0: no SA_RESTART
    ASSERT_EQ(::sigaction(SIGUSR1, &note, &saved), 0);
    const std::vector<uint8_t> sent = pattern(static_cast<size_t>(capacity) * 8);
    std::vector<uint8_t> received;
    const pthread_t writer = ::pthread_self();
    std::thread reader([&] {
        // The pipe is full only while the writer is blocked in its write.
        int queued = 0;
        while (::ioctl(ends[0], FIONREAD, &queued) == 0 && queued < capacity) {
            std::this_thread::yield();
        }
        ::pthread_kill(writer, SIGUSR1);
        uint8_t piece[1000];
        ssize_t got = 0;
        while ((got = ::read(ends[0], piece, sizeof piece)) > 0) {
            received.insert(received.end(), piece, piece + got);
        }
    });
    const bool written = writeAll(ends[1], sent.data(), sent.size());
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    ::sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_TRUE(written);
    EXPECT_EQ(received, sent);
}

TEST(DescriptorIo, WriteAllFailsWithTheReasonWhenTheReaderIsGone) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
    const std::vector<uint8_t> bytes = pattern(100);
    errno = 0;
    EXPECT_FALSE(writeAll(ends[1], bytes.data(), bytes.size()));
    EXPECT_EQ(errno, EPIPE);
    ::sigaction(SIGPIPE, &saved, nullptr);
    ::close(ends[1]);
}

// Positioned reads and writes of a file: the whole stretch, or how much of it the file holds.
TEST(DescriptorIo, PositionedReadsStopAtTheEndOfTheFile) {
    TempDir dir;
    const int fd = ::open(dir.file("data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> bytes = pattern(5000);
    ASSERT_TRUE(writeAllAt(fd, bytes.data() + 1000, 4000, 1000));
    ASSERT_TRUE(writeAllAt(fd, bytes.data(), 1000, 0));

    std::vector<uint8_t> back(5000);
    ASSERT_TRUE(readAllAt(fd, back.data(), 5000, 0));
    EXPECT_EQ(back, bytes);

    const struct {
        int64_t offset;
        int64_t count;
        int64_t arrives; // readUpTo
    } cases[] = {{0, 5000, 5000}, {4000, 1000, 1000}, {4000, 2000, 1000}, {5000, 10, 0}, {9000, 10, 0}, {10, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        std::vector<uint8_t> part(static_cast<size_t>(c.count) + 1);
        EXPECT_EQ(readUpTo(fd, c.offset, part.data(), c.count), c.arrives);
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + c.arrives, bytes.begin() + c.offset));
        errno = -1;
        EXPECT_EQ(readAllAt(fd, part.data(), c.count, c.offset), c.arrives == c.count);
        if (c.arrives < c.count) {
            EXPECT_EQ(errno, 0); // the end of the file, not an error
        }
    }
    ::close(fd);
}

} // namespace
