#include "spectral/framing.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "numeric/rounding.h"

namespace hushband {

int32_t segmentCount(int32_t segmentLength, int32_t overlap, int32_t totalLength) {
    assert(0 <= overlap && overlap < segmentLength);
    if (totalLength <= 0) {
        return 0;
    }
    const int32_t hop = segmentLength - overlap;
    // quotient and ceiling in double, as the segment layout of every file depends on it
    const auto count = static_cast<int32_t>(
        std::ceil(static_cast<double>(totalLength - overlap) / static_cast<double>(hop)));
    return std::max(count, 1);
}

void cutSegment(const float* source, int32_t segmentLength, int32_t overlap, int32_t totalLength, int32_t index,
                float* segment) {
    const int64_t start = static_cast<int64_t>(index) * (segmentLength - overlap);
    const int64_t available = std::clamp<int64_t>(totalLength - start, 0, segmentLength);
    std::copy(source + start, source + start + available, segment);
    std::fill(segment + available, segment + segmentLength, 0.0f);
}

FrameSet cutIntoFrames(const float* source, int32_t segmentLength, int32_t overlap, int32_t totalLength) {
    FrameSet set(segmentCount(segmentLength, overlap, totalLength), segmentLength);
    for (int32_t i = 0; i < set.rowCount(); ++i) {
        cutSegment(source, segmentLength, overlap, totalLength, i, set.row(i));
    }
    return set;
}

void overlapMean(const float* first, const float* second, float* mean, int32_t count) {
    for (int32_t j = 0; j < count; ++j) {
        mean[j] = storedAsFloat(0.5 * (wide(first[j]) + wide(second[j])));
    }
}

void joinSegment(float* output, int32_t outputLength, const float* segment, const float* next, int32_t index,
                 int32_t segmentCount, int32_t segmentLength, int32_t overlap) {
    const int32_t hop = segmentLength - overlap;
    const bool last = index == segmentCount - 1;
    assert(last || next != nullptr);
    // The first `overlap` positions of a segment with a predecessor belong to the
    // predecessor's averaged tail.
    const int32_t first = index == 0 ? 0 : overlap;
    const int64_t base = static_cast<int64_t>(index) * hop;
    // Positions j of the segment in [first, end) land before outputLength. Of those, the ones
    // below hop (all of them for the last segment) are its own; the rest are shared with the
    // successor's first positions j - hop. Two plain loops instead of a test per position.
    const auto end = static_cast<int32_t>(std::clamp<int64_t>(outputLength - base, 0, segmentLength));
    const int32_t ownEnd = last ? end : std::min(end, hop);
    for (int32_t j = first; j < ownEnd; ++j) {
        output[base + j] = segment[j];
    }
    if (!last) {
        const int32_t shared = std::max(first, hop);
        if (shared < end) {
            overlapMean(segment + shared, next + (shared - hop), output + base + shared, end - shared);
        }
    }
}

void joinInOrder(float* output, int32_t outputLength, const float* segment, int32_t index, int32_t segmentLength,
                 int32_t overlap) {
    assert(2 * static_cast<int64_t>(overlap) <= segmentLength);
    const int64_t base = static_cast<int64_t>(index) * (segmentLength - overlap);
    const auto end = static_cast<int32_t>(std::clamp<int64_t>(outputLength - base, 0, segmentLength));
    const int32_t shared = index == 0 ? 0 : std::min(overlap, end);
    overlapMean(output + base, segment, output + base, shared);
    std::copy(segment + shared, segment + end, output + base + shared);
}

void joinFrames(const FrameSet& set, int32_t segmentLength, int32_t overlap, int32_t outputLength,
                std::vector<float>& output) {
    output.resize(static_cast<std::size_t>(outputLength));
    // Where neighbours overlap by at most a hop, the segments write every position below their
    // reach, and only the rest is cleared; a wider overlap leaves gaps, so all is cleared.
    const bool gapless = 2 * static_cast<int64_t>(overlap) <= segmentLength;
    const int32_t count = set.rowCount();
    const int64_t reach =
        count == 0 || !gapless ? 0 : static_cast<int64_t>(count - 1) * (segmentLength - overlap) + segmentLength;
    const auto covered = static_cast<std::size_t>(std::clamp<int64_t>(reach, 0, outputLength));
    std::fill(output.begin() + static_cast<std::ptrdiff_t>(covered), output.end(), 0.0f);
    assert(count == 0 || set.rowLength() >= segmentLength);
    for (int32_t i = 0; i < count; ++i) {
        const float* next = i + 1 < count ? set.row(i + 1) : nullptr;
        joinSegment(output.data(), outputLength, set.row(i), next, i, count, segmentLength, overlap);
    }
}

std::vector<float> joinFrames(const FrameSet& set, int32_t segmentLength, int32_t overlap, int32_t outputLength) {
    std::vector<float> output;
    joinFrames(set, segmentLength, overlap, outputLength, output);
    return output;
}

} // namespace hushband
