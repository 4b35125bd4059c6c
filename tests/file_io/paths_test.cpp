// Paths taken apart: folder and name, the folder to open, the extension, and the directory of
// temporary files.
#include "file_io/paths.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

using namespace hushband;

namespace {

struct PathCase {
    const char* path;
    const char* folder;    // splitPath
    const char* name;      // splitPath
    const char* openAt;    // folderOf
    const char* extension; // extensionOf
};

const PathCase pathCases[] = {
    {"take.wav", "", "take.wav", ".", "wav"},
    {"a/b/take.FLAC", "a/b/", "take.FLAC", "a/b", "FLAC"},
    {"/take.wav", "/", "take.wav", "/", "wav"},
    {"/", "/", "", "/", ""},
    {"dir/", "dir/", "", "dir", ""},
    {"", "", "", ".", ""},
    {".profile", "", ".profile", ".", ""},           // a leading dot starts no extension
    {"a/.hidden", "a/", ".hidden", "a", ""},
    {"a/..wav", "a/", "..wav", "a", "wav"},
    {"take.", "", "take.", ".", ""},                  // a dot at the end: an empty extension
    {"my.folder/take", "my.folder/", "take", "my.folder", ""}, // a dot in a folder is no extension
    {"a.b/c.tar.gz", "a.b/", "c.tar.gz", "a.b", "gz"},
    {"//x.au", "//", "x.au", "/", "au"},
};

TEST(Paths, SplitFolderAndExtension) {
    for (const PathCase& c : pathCases) {
        SCOPED_TRACE(c.path);
        const PathParts parts = splitPath(c.path);
        EXPECT_EQ(parts.folder, c.folder);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.folder + parts.name, c.path);
        EXPECT_EQ(folderOf(c.path), c.openAt);
        EXPECT_EQ(extensionOf(c.path), c.extension);
    }
    // The dot of an extension, also of an empty one; none where the name has no extension.
    EXPECT_EQ(extensionDot("a/take.wav"), 6u);
    EXPECT_EQ(extensionDot("take."), 4u);
    EXPECT_EQ(extensionDot("a/.hidden"), std::string::npos);
    EXPECT_EQ(extensionDot("my.folder/take"), std::string::npos);
}

TEST(Paths, TemporaryDirectoryIsTmpdirElseTmp) {
    const char* saved = std::getenv("TMPDIR");
    const std::string kept = saved != nullptr ? saved : "";
    const struct {
        const char* value; // null: unset
        const char* expected;
    } cases[] = {{"/var/scratch", "/var/scratch"}, {"", "/tmp"}, {nullptr, "/tmp"}};
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            ::setenv("TMPDIR", c.value, 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        EXPECT_EQ(temporaryDirectory(), c.expected) << (c.value != nullptr ? c.value : "(unset)");
    }
    if (saved != nullptr) {
        ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

} // namespace
