/*
 * Writes and reads noise profiles as bytes: an eight-byte tag, then 32-bit fields stored low byte
 * first for version, sample rate, channel count and bin count, then one record per channel, then a
 * CRC-32 of every byte before it. Version 1 records hold a state word and three float rows of
 * noiseFileBinCount() bins each. Version 2 adds a method word and a frame length after the header,
 * and each record holds a state word and one power row. readNoiseFile loads the whole file under a
 * size cap and passes it to decodeNoiseFile, which checks tag, version, sizes and checksum, then
 * decodes version 1 itself or hands version 2 to decodeWienerFile. NoiseFileWriter sends
 * encodeNoiseFile's bytes through a file that is opened, written and then committed.
 */
#include "engine/noise_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/sizes.h"
#include "file_io/descriptor_io.h"
#include "spectral/analysis.h"

namespace hushband {

namespace {

constexpr char magic[8] = {'H', 'B', 'N', 'O', 'I', 'S', 'E', '\0'};
// The tag plus four 32-bit header fields (8 + 4 x 4 = 24); version 2's method and frame length
// follow at offsets 24 and 28.
constexpr std::size_t headerBytes = 24;
// The checksum is the last four bytes of every file.
constexpr std::size_t checksumBytes = 4;
// Far above any real profile (a few hundred channels of a few thousand bins), so that a foreign
// file of any size is refused without reading it all.
constexpr std::size_t largestFile = std::size_t{64} << 20;

// Appends the lowest byte first, so 0x01020304 becomes the bytes 04 03 02 01 on any host.
void putU32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFFu));
    }
}

// Reverses putU32 by shifting in the bytes from at + 3 down to at; the caller must already know
// that at + 4 does not pass the end.
uint32_t getU32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Each float is stored as its raw bit pattern, so NaNs, infinities and signed zeros come back bit
// for bit.
void putRow(std::string& out, const std::vector<float>& row) {
    for (const float value : row) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        putU32(out, bits);
    }
}

std::vector<float> getRow(const std::string& bytes, std::size_t at, std::size_t count) {
    std::vector<float> row(count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t bits = getU32(bytes, at + 4 * i);
        std::memcpy(&row[i], &bits, sizeof bits);
    }
    return row;
}

// Built once, on the first call, as a function-local static; entry n is n put through eight shift
// steps, xoring in the reflected polynomial whenever a set low bit drops out.
const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    return table;
}

} // namespace

int32_t noiseFileBinCount() { return fftLengthFor(frameLength) / 2; }

// Table-driven CRC-32: starts from all ones, folds each byte into the low eight bits to pick a
// table entry, and inverts at the end, so empty input gives 0.
uint32_t crc32Of(const uint8_t* bytes, std::size_t size) {
    const std::array<uint32_t, 256>& table = crcTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

namespace {

// Rows have wienerFrameLength / 2 + 1 bins, e.g. 513 for a 1024-sample frame; the method word is
// written as 1, the only value decodeWienerFile accepts.
std::string encodeWienerFile(const SavedNoise& noise) {
    const auto bins = static_cast<std::size_t>(noise.wienerFrameLength / 2 + 1);
    std::string out(magic, sizeof magic);
    putU32(out, 2);
    putU32(out, static_cast<uint32_t>(noise.sampleRate));
    putU32(out, static_cast<uint32_t>(noise.wienerChannels.size()));
    putU32(out, static_cast<uint32_t>(bins));
    putU32(out, 1);
    putU32(out, static_cast<uint32_t>(noise.wienerFrameLength));
    const std::vector<float> zeros(bins, 0.0f);
    for (const std::shared_ptr<const WienerNoise>& channel : noise.wienerChannels) {
        // A missing channel gets state 0 and a row of zeros, so every record has the same size and
        // the reader can find each one by offset.
        putU32(out, channel ? 1u : 0u);
        putRow(out, channel ? channel->power : zeros);
    }
    putU32(out, crc32Of(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
    return out;
}

// The rest of a version 2 file, whose header is read and its checksum checked.
DecodedNoise decodeWienerFile(const std::string& bytes, uint32_t rate, uint32_t channels, uint32_t bins) {
    DecodedNoise decoded;
    const std::string damaged = "the noise profile is damaged (its checksum or its sizes do not match its bytes)";
    // Eight bytes past the header are needed before the method and length words can be read.
    if (bytes.size() < headerBytes + 8 + checksumBytes) {
        decoded.error = damaged;
        return decoded;
    }
    const uint32_t method = getU32(bytes, 24);
    const uint32_t length = getU32(bytes, 28);
    // length must be a power of two from 16 to 65536 (length & (length - 1) is 0 only then), the
    // header's bin count must match it, and the size must be exact: 2 channels of 1024-sample
    // frames need 24 + 8 + 2 x (4 + 4 x 513) + 4 = 4148 bytes.
    if (method != 1 || length < 16 || length > 65536 || (length & (length - 1)) != 0 || bins != length / 2 + 1 ||
        bytes.size() != headerBytes + 8 + uint64_t{channels} * (4 + 4 * uint64_t{bins}) + checksumBytes) {
        decoded.error = damaged;
        return decoded;
    }
    decoded.noise.sampleRate = static_cast<int32_t>(rate);
    decoded.noise.method = Method::wiener;
    decoded.noise.wienerFrameLength = static_cast<int32_t>(length);
    std::size_t at = headerBytes + 8;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        const uint32_t state = getU32(bytes, at);
        auto noise = std::make_shared<WienerNoise>();
        noise->frameLength = static_cast<int32_t>(length);
        noise->power = getRow(bytes, at + 4, bins);
        at += 4 + 4 * std::size_t{bins};
        // Powers must be finite and not negative; a NaN fails isfinite.
        const bool valid = std::all_of(noise->power.begin(), noise->power.end(),
                                       [](float p) { return std::isfinite(p) && p >= 0.0f; });
        if (state > 1 || !valid) {
            decoded.error =
                "the noise profile is damaged (channel " + std::to_string(channel + 1) + " holds no valid estimate)";
            // Channels already decoded are dropped, so a failed decode never returns part of a
            // profile.
            decoded.noise = {};
            return decoded;
        }
        // State 0 keeps the channel's slot as a null pointer, so channel order is kept.
        decoded.noise.wienerChannels.push_back(state == 1 ? std::move(noise) : nullptr);
    }
    return decoded;
}

} // namespace

// Every method other than wiener goes out as version 1, whose record is 4 + 12 x bins bytes.
std::string encodeNoiseFile(const SavedNoise& noise) {
    if (noise.method == Method::wiener) {
        return encodeWienerFile(noise);
    }
    const auto bins = static_cast<std::size_t>(noiseFileBinCount());
    std::string out(magic, sizeof magic);
    putU32(out, 1);
    putU32(out, static_cast<uint32_t>(noise.sampleRate));
    putU32(out, static_cast<uint32_t>(noise.channels.size()));
    putU32(out, static_cast<uint32_t>(bins));
    const std::vector<float> zeros(bins, 0.0f);
    for (const std::shared_ptr<const BlockEstimate>& estimate : noise.channels) {
        putU32(out, estimate ? 1u : 0u);
        // The row order smoothedMean, correctionRatio, rawMean is the order decodeNoiseFile reads
        // them back in.
        putRow(out, estimate ? estimate->noise.smoothedMean : zeros);
        putRow(out, estimate ? estimate->noise.correctionRatio : zeros);
        putRow(out, estimate ? estimate->noise.rawMean : zeros);
    }
    putU32(out, crc32Of(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
    return out;
}

DecodedNoise decodeNoiseFile(const std::string& bytes) {
    DecodedNoise decoded;
    // Only a missing tag sets notAProfile here, which tells a file of some other kind apart from a
    // damaged profile.
    if (bytes.size() < sizeof magic || std::memcmp(bytes.data(), magic, sizeof magic) != 0) {
        decoded.error = "not a noise profile (it does not start as one)";
        decoded.notAProfile = true;
        return decoded;
    }
    // The smallest file that can be anything more is the 24-byte header plus the 4-byte checksum.
    if (bytes.size() < headerBytes + checksumBytes) {
        decoded.error = "the noise profile is cut short";
        return decoded;
    }
    const uint32_t version = getU32(bytes, 8);
    // A newer version is refused by number; version 0 passes this test but fails the sanity test
    // below and counts as damaged.
    if (version > noiseFileVersion) {
        decoded.error = "the noise profile is of a newer format (version " + std::to_string(version) +
                        "; this program reads up to version " + std::to_string(noiseFileVersion) + ")";
        return decoded;
    }
    const uint32_t rate = getU32(bytes, 12);
    const uint32_t channels = getU32(bytes, 16);
    const uint32_t bins = getU32(bytes, 20);
    // Bounded so that the expected size below cannot overflow.
    const bool sane = version != 0 && rate != 0 && rate <= 0x7FFFFFFFu && channels != 0 && channels <= 0xFFFFu &&
                      bins != 0 && bins <= 0xFFFFFFu;
    // For version 2, the checksum over all but the last four bytes is verified before
    // decodeWienerFile relies on any size.
    if (sane && version == 2) {
        if (bytes.size() < headerBytes + checksumBytes ||
            getU32(bytes, bytes.size() - checksumBytes) !=
                crc32Of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - checksumBytes)) {
            decoded.error = "the noise profile is damaged (its checksum or its sizes do not match its bytes)";
            return decoded;
        }
        return decodeWienerFile(bytes, rate, channels, bins);
    }
    // For example, 1 channel of 512 bins gives 24 + (4 + 6144) + 4 = 6176 bytes; an insane header
    // leaves expected at 0.
    const uint64_t expected = sane ? headerBytes + uint64_t{channels} * (4 + 12 * uint64_t{bins}) + checksumBytes : 0;
    // A file is only reported as cut short when its header is believable; a file that is too long,
    // or has a bad header, counts as damaged below.
    if (sane && bytes.size() < expected) {
        decoded.error = "the noise profile is cut short";
        return decoded;
    }
    if (!sane || bytes.size() != expected ||
        getU32(bytes, bytes.size() - checksumBytes) !=
            crc32Of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - checksumBytes)) {
        decoded.error = "the noise profile is damaged (its checksum or its sizes do not match its bytes)";
        return decoded;
    }
    // The bin count is compared only after the checksum passes, so an intact profile of another
    // size gets this more specific message.
    if (bins != static_cast<uint32_t>(noiseFileBinCount())) {
        decoded.error = "the noise profile has " + std::to_string(bins) + " bins per spectrum, this program uses " +
                        std::to_string(noiseFileBinCount());
        return decoded;
    }
    decoded.noise.sampleRate = static_cast<int32_t>(rate);
    std::size_t at = headerBytes;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        const uint32_t state = getU32(bytes, at);
        at += 4;
        NoiseProfile profile;
        profile.smoothedMean = getRow(bytes, at, bins);
        profile.correctionRatio = getRow(bytes, at + 4 * bins, bins);
        profile.rawMean = getRow(bytes, at + 8 * bins, bins);
        at += 12 * std::size_t{bins};
        bool finite = true;
        // All three rows must be finite; unlike version 2, negative values are accepted.
        for (const std::vector<float>* row : {&profile.smoothedMean, &profile.correctionRatio, &profile.rawMean}) {
            for (const float value : *row) {
                finite = finite && std::isfinite(value);
            }
        }
        if (state > 1 || !finite) {
            decoded.error =
                "the noise profile is damaged (channel " + std::to_string(channel + 1) + " holds no valid estimate)";
            decoded.noise = {};
            return decoded;
        }
        // A state-1 channel becomes a seeded estimate from its profile; state 0 leaves a null
        // slot.
        decoded.noise.channels.push_back(state == 1 ? seededEstimate(std::move(profile)) : nullptr);
    }
    return decoded;
}

// A failed open, a failed read and an oversized file all set notAProfile, like a missing tag.
DecodedNoise readNoiseFile(const std::string& path) {
    DecodedNoise decoded;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        decoded.error = std::string("cannot open the file: ") + std::strerror(errno);
        decoded.notAProfile = true;
        return decoded;
    }
    std::string bytes;
    char buffer[65536];
    std::string error;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is simply tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::string("cannot read the file: ") + std::strerror(errno);
            break;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Checked after each append, so reading stops once the total passes 64 MiB, having read at
        // most one buffer beyond it.
        if (bytes.size() > largestFile) {
            error = "not a noise profile (far too large to be one)";
            break;
        }
    }
    ::close(fd);
    if (!error.empty()) {
        decoded.error = error;
        decoded.notAProfile = true;
        return decoded;
    }
    return decodeNoiseFile(bytes);
}

// Returns an empty string when the profile fits. The rate is checked first; the channel count
// comes from whichever list the method fills.
std::string noiseFileMismatch(const SavedNoise& noise, int32_t sampleRate, int32_t channels) {
    const std::size_t held = noise.method == Method::wiener ? noise.wienerChannels.size() : noise.channels.size();
    if (noise.sampleRate != sampleRate) {
        return "the noise profile was learnt at " + std::to_string(noise.sampleRate) + " Hz, the recording is at " +
               std::to_string(sampleRate) + " Hz";
    }
    if (static_cast<int64_t>(held) != channels) {
        // Gives "1 channel" but "2 channels".
        const auto count = [](int64_t n) { return std::to_string(n) + (n == 1 ? " channel" : " channels"); };
        return "the noise profile holds " + count(static_cast<int64_t>(held)) +
               ", the recording has " + count(channels);
    }
    return {};
}

Failure NoiseFileWriter::open(const std::string& path) { return file_.open(path); }

// The whole file is encoded in memory and written by one writeAll call; on failure, the message is
// built by file_ from errno. This is used after open and before commit.
Failure NoiseFileWriter::write(const SavedNoise& noise) {
    const std::string bytes = encodeNoiseFile(noise);
    if (!writeAll(file_.descriptor(), bytes.data(), bytes.size())) {
        return {FailureKind::output, file_.ioError("cannot write", errno)};
    }
    return {};
}

Failure NoiseFileWriter::commit() { return file_.commit(); }

} // namespace hushband
