// Cutting a run of samples into equally long, overlapping segments and joining
// such segments back into one run. Used for the frames of a block (4800 samples,
// overlap 1600) and for the blocks of the whole signal (96000, overlap 960).
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/float_rows.h"

namespace hushband {

// Segments of equal length, one row each: rowCount() segments of rowLength() samples.
using FrameSet = FloatRows;

// Number of segments that cover totalLength samples: ceil((totalLength - overlap) / hop),
// and at least 1 for any non-empty source, so a source shorter than the overlap
// still lands in one zero-padded segment instead of being dropped.
int32_t segmentCount(int32_t segmentLength, int32_t overlap, int32_t totalLength);

// Segment `index` of the source into segment[0 .. segmentLength - 1]: a plain copy of positions
// index * hop onward, zero where it runs past totalLength.
void cutSegment(const float* source, int32_t segmentLength, int32_t overlap, int32_t totalLength, int32_t index,
                float* segment);

// All segments of the source; reads positions 0 to totalLength - 1 only.
FrameSet cutIntoFrames(const float* source, int32_t segmentLength, int32_t overlap, int32_t totalLength);

// mean[j] = float(0.5 * (double(first[j]) + double(second[j]))) for j < count: the two copies of
// an overlap joined. `mean` may be either input.
void overlapMean(const float* first, const float* second, float* mean, int32_t count);

// Writes into `output` the positions that segment `index` of `segmentCount` owns when the
// segments are joined: its own samples, and over the overlap with its successor the mean
// of both copies. `next` is the successor (null for the last segment). Positions at or
// beyond outputLength are not written.
void joinSegment(float* output, int32_t outputLength, const float* segment, const float* next, int32_t index,
                 int32_t segmentCount, int32_t segmentLength, int32_t overlap);

// Joins segment `index` into `output` as the segments arrive one by one in order 0, 1, 2, ...:
// its own samples, and over the overlap with its predecessor, whose copy is in `output` already,
// the mean of both copies (overlapMean with the predecessor's first). When every segment that
// covers outputLength has arrived, `output` holds what joinFrames gives. Positions at or beyond
// outputLength are not written. The overlap is at most a hop, so no position has three copies.
void joinInOrder(float* output, int32_t outputLength, const float* segment, int32_t index, int32_t segmentLength,
                 int32_t overlap);

// Joins all segments of the set into a new run of outputLength samples; positions that
// no segment reaches stay 0. Cutting and joining with the same lengths is lossless.
std::vector<float> joinFrames(const FrameSet& set, int32_t segmentLength, int32_t overlap, int32_t outputLength);

// The same into `output` (resized to outputLength), whose storage is reused.
void joinFrames(const FrameSet& set, int32_t segmentLength, int32_t overlap, int32_t outputLength,
                std::vector<float>& output);

} // namespace hushband
