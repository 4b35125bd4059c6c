// Messages of one line: a path or a word from the user may hold a line end or another control
// character, which would break the message in two or move the terminal's cursor.
#pragma once

#include <cstddef>
#include <string>

namespace hushband {

// `text` with each control character written as its escape: \n, \r, \t, or \xHH for the rest
// (and DEL). Every other byte, UTF-8 included, stays as it is.
std::string oneLine(const std::string& text);

// The same into `out`, `capacity` bytes with the terminating NUL: cut where the next escape or
// UTF-8 character would not fit whole. Allocates nothing.
void copyOneLine(const char* text, char* out, size_t capacity);

} // namespace hushband
