// Paths as the program takes them apart: the folder and the name of a file, its extension, and
// the usual directory of temporary files.
#pragma once

#include <string>

namespace hushband {

// A path cut at its last '/': the folder with that '/' ("a/b/", "/"; empty for a bare name) and
// the name in it ("c.wav"; empty for a path that ends in '/').
struct PathParts {
    std::string folder;
    std::string name;
};
PathParts splitPath(const std::string& path);

// The folder of the file a path names, to open: "." for a bare name, "/" for one in the root.
std::string folderOf(const std::string& path);

// Where the extension of the path's last component starts: the position of its last dot, one
// that does not begin the name (".profile" has none); npos when it has none.
size_t extensionDot(const std::string& path);

// The extension of the path's last component, without the dot; empty when it has none.
std::string extensionOf(const std::string& path);

// The usual directory of temporary files: $TMPDIR, else /tmp.
std::string temporaryDirectory();

} // namespace hushband
