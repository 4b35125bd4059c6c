// The pages of an Ogg file, rewritten in place so that the same audio gives the same bytes on
// every run: libsndfile gives each stream it writes a serial number drawn from the clock.
#pragma once

#include <string>

namespace hushband {

// Gives every page of the single logical stream in the Ogg file on `fd` a serial number drawn
// from the pages' contents, and recomputes each page's checksum. Returns empty, or why the
// file could not be read or written back (a file of several streams is left as it is).
std::string settleOggSerial(int fd);

} // namespace hushband
