// The output file's temporary and the target it replaces: any number of named temporaries at
// once, names up to the longest directory entry, the replaced file's mode and owner.
#include "file_io/output_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_io/descriptor_io.h"
#include "app/temporary_records.h"
#include "file_io/temporary_names.h"
#include "support/temp_dir.h"

namespace {

using namespace hushband;

const TemporaryKind kinds[] = {TemporaryKind::unnamedWhereSupported, TemporaryKind::named};

std::string kindName(TemporaryKind kind) {
    return kind == TemporaryKind::named ? "named" : "unnamed";
}

// Writes `bytes` to `path` through an OutputFile; the first error, else empty.
std::string writeThrough(TemporaryKind kind, const std::string& path, const std::string& bytes) {
    OutputFile file(kind);
    const Failure opened = file.open(path);
    if (opened.failed()) {
        return opened.message;
    }
    if (!writeAllAt(file.descriptor(), bytes.data(), bytes.size(), 0)) {
        return "write failed";
    }
    return file.commit().message;
}

// Many writers on many threads hold a named temporary each at the same moment: every one gets
// its name, and each name goes when its file is in place.
TEST(OutputFile, ManyNamedTemporariesAtOnce) {
    constexpr int writers = 20;
    TempDir dir;
    std::atomic<int> open{0};
    std::vector<std::string> errors(writers);
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            OutputFile file(TemporaryKind::named);
            errors[i] = file.open(dir.file(std::to_string(i) + ".wav")).message;
            open.fetch_add(1);
            while (open.load() < writers) {
                std::this_thread::yield(); // every temporary exists at once
            }
            if (errors[i].empty()) {
                const std::string bytes = "file " + std::to_string(i);
                const bool written = writeAllAt(file.descriptor(), bytes.data(), bytes.size(), 0);
                errors[i] = written ? file.commit().message : "write failed";
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < writers; ++i) {
        EXPECT_EQ(errors[i], "") << "writer " << i;
        EXPECT_EQ(readFile(dir.file(std::to_string(i) + ".wav")), "file " + std::to_string(i));
    }
    EXPECT_EQ(dir.entries().size(), static_cast<size_t>(writers));
}

// The signal handler's removal finds every one of many named temporaries.
TEST(OutputFile, InterruptRemovesEveryNamedTemporary) {
    constexpr int writers = 20;
    TempDir dir;
    writeFile(dir.file("0.wav"), "sentinel");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        recordTemporaryNames(); // as the program does
        std::vector<std::unique_ptr<OutputFile>> files;
        for (int i = 0; i < writers; ++i) {
            files.push_back(std::make_unique<OutputFile>(TemporaryKind::named));
            if (files.back()->open(dir.file(std::to_string(i) + ".wav")).failed()) {
                ::_exit(3);
            }
        }
        if (dir.entries().size() != writers + 1) {
            ::_exit(4);
        }
        removeTemporaryNames();
        ::_exit(0); // as the handler ends the process: no destructor runs
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: a temporary could not be created, 4: not every one is on disk";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"0.wav"});
    EXPECT_EQ(readFile(dir.file("0.wav")), "sentinel");
}

// Names up to the longest a directory entry takes (255 bytes) are written, whose temporary name
// must then be shorter than "NAME.XXXXXX"; a longer one is refused at open, before any work.
TEST(OutputFile, NamesUpToTheLongestEntryAreWritten) {
    std::string multibyte = "x";
    while (multibyte.size() + 2 <= 249) {
        multibyte += "\xC3\xA9"; // é
    }
    multibyte += ".wav"; // 253 bytes, whose temporary name is cut short within a character
    for (const TemporaryKind kind : kinds) {
        SCOPED_TRACE(kindName(kind));
        for (const std::string& name : {std::string(245, 'a') + ".wav", std::string(248, 'b') + ".wav",
                                        std::string(251, 'c') + ".wav", multibyte}) {
            TempDir dir;
            writeFile(dir.file(name), "old");
            EXPECT_EQ(writeThrough(kind, dir.file(name), "new"), "") << name.size();
            EXPECT_EQ(readFile(dir.file(name)), "new");
            EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
        }
        TempDir dir;
        OutputFile file(kind);
        const std::string tooLong = std::string(252, 'd') + ".wav";
        const Failure refused = file.open(dir.file(tooLong));
        EXPECT_EQ(refused.kind, FailureKind::output);
        EXPECT_EQ(refused.message, "cannot write " + dir.file(tooLong) + ": File name too long");
        EXPECT_TRUE(dir.entries().empty());
    }
}

// A file that is replaced keeps its permission bits, and (for a process that may set them) its
// owner and group; a new file has the usual 0666 less the umask.
TEST(OutputFile, ReplacedFileKeepsItsModeAndOwner) {
    const bool root = ::geteuid() == 0;
    for (const TemporaryKind kind : kinds) {
        for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
            SCOPED_TRACE(kindName(kind) + " mode " + std::to_string(mode));
            TempDir dir;
            const std::string path = dir.file("out.wav");
            writeFile(path, "old");
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
            if (root) {
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            }
            ASSERT_EQ(writeThrough(kind, path, "new"), "");
            EXPECT_EQ(readFile(path), "new");
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, mode);
            if (root) {
                EXPECT_EQ(status.st_uid, 65534u);
                EXPECT_EQ(status.st_gid, 65534u);
            }
        }
    }
}

} // namespace
