// An output file that replaces its target only once it is complete: it is written as a
// temporary file beside the target, synced, and renamed over it. A target that is a symbolic
// link is followed to the file it leads to, which is replaced; the link stays. A file that is
// replaced keeps its permissions, and its owner and group where the process may set them.
#pragma once

#include <cstdint>
#include <string>

#include "failure/failure.h"
#include "file_io/temporary_names.h"

namespace hushband {

// How the temporary output file is made.
enum class TemporaryKind {
    // An unnamed file (O_TMPFILE) that gets a name only when complete: even a hard kill
    // leaves nothing behind. Where the file system refuses it, a named one as below.
    unnamedWhereSupported,
    // A file named "<target>.XXXXXX" from the start (the target's name cut short where that
    // would be too long for a directory entry), removed on failure and on interrupt.
    named,
};

// Tests set HUSHBAND_TEST_NAMED_TEMPORARIES=1 to make every output take the named temporary,
// as on a file system without unnamed files.
constexpr const char* namedTemporariesVariable = "HUSHBAND_TEST_NAMED_TEMPORARIES";

// open, then writes of any kind to descriptor(), then commit; one call at a time. open and
// commit return no failure on success, else an output failure with the reason ("cannot write
// output.wav: No space left on device"). A file that is destroyed before it was committed removes its temporary file; an
// existing file at the target is then left as it was.
class OutputFile {
public:
    explicit OutputFile(TemporaryKind kind = TemporaryKind::unnamedWhereSupported);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file, read-write, in the directory of the file `path` names.
    Failure open(const std::string& path);
    int descriptor() const { return fd_; }

    // Syncs the file and moves it into place over the target.
    Failure commit();

    // The reason for a failed operation on the temporary file ("cannot write output.wav:
    // ..."), named as the user knows it: by its path while it has a name, else by the target's.
    std::string ioError(const std::string& what, int error) const;

    // Whether the open temporary file has no name in the directory.
    bool unnamed() const { return fd_ >= 0 && record_ == nullptr; }

private:
    Failure createNamed();
    Failure linkUnnamed();
    void keepTargetAttributes();
    void removeTemporaryName();

    TemporaryKind kind_;
    int directoryFd_ = -1;              // the target's directory, for every name operation
    int fd_ = -1;                       // the temporary file
    TemporaryRecord* record_ = nullptr; // its recorded name while it has one
    std::string path_;                  // the target as given
    std::string directoryPrefix_;       // the directory of the file it names, up to its last '/'
    std::string leaf_;                  // the target's name in its directory
    std::string temporaryLeaf_;         // the temporary's name in the directory, while it has one
};

// The file a path to an output names: `path` itself, or where its symbolic links lead. Empty
// with errno set when the links cannot be followed (a loop, say).
std::string followLinks(const std::string& path);

// Where a run whose output goes to `path` keeps its temporary files: beside the file it names,
// whose own room is needed anyway; in the usual directory of temporary files for a device or a
// pipe.
std::string scratchDirectoryFor(const std::string& path);

} // namespace hushband
