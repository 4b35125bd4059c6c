/*
 * Takes paths apart by searching for the last '/' and '.', without touching the file system.
 */
#include "file_io/paths.h"

#include <cstdlib>

namespace hushband {

PathParts splitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {{}, path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // The slash is dropped for opening, except at position 0: "/a" gives "/", "a/b" gives "a".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

size_t extensionDot(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in a folder, or one that begins the name, is no extension: "a.b/c" and "d/.rc" give
    // npos.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return std::string::npos;
    }
    return dot;
}

std::string extensionOf(const std::string& path) {
    const size_t dot = extensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string temporaryDirectory() {
    const char* temporary = std::getenv("TMPDIR");
    return temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp";
}

} // namespace hushband
