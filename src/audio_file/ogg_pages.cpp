#include "audio_file/ogg_pages.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <unistd.h>

#include "file_io/descriptor_io.h"

namespace hushband {

namespace {

constexpr int64_t pageHeaderLength = 27; // "OggS", version, flags, granule, serial, sequence, checksum, segments
constexpr int64_t serialOffset = 14;
constexpr int64_t checksumOffset = 22;

// The Ogg checksum: CRC-32 with the polynomial 0x04c11db7, shifted left, from 0, not inverted.
uint32_t oggChecksum(const uint8_t* bytes, size_t count, uint32_t crc) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t value = i << 24;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 0x80000000u) != 0 ? (value << 1) ^ 0x04c11db7u : value << 1;
            }
            entries[i] = value;
        }
        return entries;
    }();
    for (size_t i = 0; i < count; ++i) {
        crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xff];
    }
    return crc;
}

uint32_t le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void putLe32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

struct Page {
    int64_t offset = 0;
    std::vector<uint8_t> header; // the fixed part and the segment table
    std::vector<uint8_t> body;
};

// Calls `visit` for each page in file order; false when the file is not a sequence of whole
// pages (errno 0) or could not be read (errno set).
bool forEachPage(int fd, const std::function<bool(Page&)>& visit) {
    Page page;
    for (int64_t offset = 0;; offset += static_cast<int64_t>(page.header.size() + page.body.size())) {
        page.offset = offset;
        page.header.resize(pageHeaderLength);
        if (!readAllAt(fd, page.header.data(), pageHeaderLength, offset)) {
            // The end of the file where a page would start ends the walk; any other end is a fault.
            if (errno == 0) {
                uint8_t probe = 0;
                return ::pread(fd, &probe, 1, offset) == 0;
            }
            return false;
        }
        if (std::memcmp(page.header.data(), "OggS", 4) != 0) {
            errno = 0;
            return false;
        }
        const int64_t segments = page.header[pageHeaderLength - 1];
        page.header.resize(static_cast<size_t>(pageHeaderLength + segments));
        if (!readAllAt(fd, page.header.data() + pageHeaderLength, segments, offset + pageHeaderLength)) {
            return false;
        }
        int64_t bodyLength = 0;
        for (int64_t i = 0; i < segments; ++i) {
            bodyLength += page.header[static_cast<size_t>(pageHeaderLength + i)];
        }
        page.body.resize(static_cast<size_t>(bodyLength));
        if (!readAllAt(fd, page.body.data(), bodyLength, offset + static_cast<int64_t>(page.header.size()))) {
            return false;
        }
        if (!visit(page)) {
            return false;
        }
    }
}

std::string failure(const char* what) {
    return std::string(what) + ": " + (errno != 0 ? std::strerror(errno) : "not a sequence of Ogg pages");
}

} // namespace

std::string settleOggSerial(int fd) {
    // The serial number: the checksum of every page's contents, so that different audio gives
    // different streams (chained files need distinct ones) and the same audio the same bytes.
    bool single = true;
    bool first = true;
    uint32_t written = 0;
    uint32_t contents = 0;
    const bool read = forEachPage(fd, [&](Page& page) {
        const uint32_t serial = le32(page.header.data() + serialOffset);
        single = single && (first || serial == written);
        written = serial;
        first = false;
        contents = oggChecksum(page.body.data(), page.body.size(), contents);
        return true;
    });
    if (!read) {
        return failure("cannot read back the Ogg pages");
    }
    if (!single || first) {
        return {};
    }
    const bool rewritten = forEachPage(fd, [&](Page& page) {
        putLe32(page.header.data() + serialOffset, contents);
        putLe32(page.header.data() + checksumOffset, 0);
        uint32_t checksum = oggChecksum(page.header.data(), page.header.size(), 0);
        checksum = oggChecksum(page.body.data(), page.body.size(), checksum);
        putLe32(page.header.data() + checksumOffset, checksum);
        return writeAllAt(fd, page.header.data(), pageHeaderLength, page.offset);
    });
    return rewritten ? std::string() : failure("cannot rewrite the Ogg pages");
}

} // namespace hushband
