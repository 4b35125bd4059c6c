/*
 * Rewrites text so that control characters appear as visible escapes, and UTF-8 and other bytes
 * pass through unchanged. oneLine builds a std::string. copyOneLine fills a fixed buffer without
 * allocating and never splits an escape or a UTF-8 character.
 */
#include "audio_file/message_text.h"

#include <cstdio>
#include <cstring>

namespace hushband {

namespace {

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// The escape of a control character into `escape` (room for 5 bytes); returns its length.
size_t escapeOf(unsigned char byte, char* escape) {
    switch (byte) {
    case '\n': std::memcpy(escape, "\\n", 3); return 2;
    case '\r': std::memcpy(escape, "\\r", 3); return 2;
    case '\t': std::memcpy(escape, "\\t", 3); return 2;
    // snprintf writes the four characters and a NUL into the five bytes, for example 0x1B as
    // "\x1B".
    default: std::snprintf(escape, 5, "\\x%02X", byte); return 4;
    }
}

} // namespace

std::string oneLine(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isControl(byte)) {
            char escape[5];
            shown.append(escape, escapeOf(byte, escape));
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

void copyOneLine(const char* text, char* out, size_t capacity) {
    if (capacity == 0) {
        return;
    }
    size_t used = 0;
    for (size_t i = 0; text[i] != '\0';) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char piece[5];
        size_t length = 0;
        size_t consumed = 1;
        if (isControl(byte)) {
            length = escapeOf(byte, piece);
        } else {
            // A character of UTF-8: the lead byte and its continuation bytes, kept together.
            while ((static_cast<unsigned char>(text[i + consumed]) & 0xC0u) == 0x80u && consumed < 4) {
                ++consumed;
            }
            length = consumed;
            std::memcpy(piece, text + i, consumed);
        }
        // `>=` keeps one byte free for the NUL. With capacity 6 and 3 bytes used, a 4-byte escape
        // is dropped whole and the copy ends.
        if (used + length >= capacity) {
            break;
        }
        std::memcpy(out + used, piece, length);
        used += length;
        i += consumed;
    }
    // Always terminated when capacity is nonzero, so even a first piece that does not fit leaves
    // an empty string.
    out[used] = '\0';
}

} // namespace hushband
