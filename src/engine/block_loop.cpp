#include "engine/block_loop.h"

#include <cstdint>
#include <utility>

#include "engine/sizes.h"
#include "spectral/framing.h"

namespace {

// The processed blocks on their way into the output signal. A block's span is joined
// as soon as the block and its successor are both at hand, and a block's samples are
// released once its own span and its predecessor's span are written, so only the blocks
// still waiting for a neighbour are held in memory.
struct OutputJoin {
    std::vector<float>& output;                   // the output signal, sampleCount floats
    std::vector<std::vector<float>> blockOutputs; // blockCount; empty until stored, or after release
    std::vector<char> stored;                     // blockCount; 1 once the block's samples arrived
    std::vector<char> joined;                     // blockCount; 1 once the block's span is written
};

void releaseIfDone(OutputJoin& join, int32_t k) {
    if (join.joined[k] && (k == 0 || join.joined[k - 1])) {
        std::vector<float>().swap(join.blockOutputs[k]);
    }
}

void joinIfReady(OutputJoin& join, int32_t k) {
    const auto blockCount = static_cast<int32_t>(join.stored.size());
    if (k < 0 || k >= blockCount || join.joined[k] || !join.stored[k]) {
        return;
    }
    const bool last = k == blockCount - 1;
    if (!last && !join.stored[k + 1]) {
        return;
    }
    joinSegment(join.output.data(), static_cast<int32_t>(join.output.size()), join.blockOutputs[k],
                last ? nullptr : &join.blockOutputs[k + 1], k, blockCount, blockLength, blockOverlap);
    join.joined[k] = 1;
    releaseIfDone(join, k);
    if (!last) {
        releaseIfDone(join, k + 1);
    }
}

void storeBlockOutput(OutputJoin& join, int32_t k, std::vector<float> samples) {
    join.blockOutputs[k] = std::move(samples);
    join.stored[k] = 1;
    joinIfReady(join, k - 1);
    joinIfReady(join, k);
}

// Drops the arrays of a processed block that nothing reads any more; its status stays.
void release(BlockState& block) {
    block.samples = {};
    block.runningProfile = {};
    block.spectra = {};
    block.noise = {};
}

// Hands `from`'s estimate to `to` as copies of its own.
void copyEstimate(const BlockState& from, BlockState& to) {
    to.runningProfile = from.runningProfile;
    to.noise = from.noise;
    to.profileValid = 1;
}

// Processes, in ascending order, every block before `end` that waits for an estimate,
// each with copies of `source`'s estimate.
void backFill(std::vector<BlockState>& blocks, int32_t end, const BlockState& source, OutputJoin& join,
              const BandEdges& edges, const BandCoefficients& coefficients, const BlockProcessor& process) {
    for (int32_t k = 0; k < end; ++k) {
        if (blocks[k].status != Waiting) {
            continue;
        }
        copyEstimate(source, blocks[k]);
        blocks[k] = process(std::move(blocks[k]), blockLength, edges, coefficients, frameLength, frameOverlap);
        storeBlockOutput(join, k, std::move(blocks[k].samples));
        release(blocks[k]);
    }
}

} // namespace

std::vector<float> runBlockLoop(const std::vector<float>& signal, const BandEdges& edges,
                                const BandCoefficients& coefficients, const BlockProcessor& process) {
    const auto sampleCount = static_cast<int32_t>(signal.size());
    const int32_t blockCount = segmentCount(blockLength, blockOverlap, sampleCount);
    std::vector<float> output(sampleCount, 0.0f);
    OutputJoin join{output, std::vector<std::vector<float>>(blockCount), std::vector<char>(blockCount, 0),
                    std::vector<char>(blockCount, 0)};
    std::vector<BlockState> blocks(blockCount);

    for (int32_t i = 0; i < blockCount; ++i) {
        BlockState& block = blocks[i];
        block.samples = cutSegment(signal.data(), blockLength, blockOverlap, sampleCount, i);
        if (i > 0) {
            const BlockState& previous = blocks[i - 1];
            if (previous.profileValid == 1) {
                copyEstimate(previous, block);
                backFill(blocks, i, previous, join, edges, coefficients, process);
            }
        }
        block = process(std::move(block), blockLength, edges, coefficients, frameLength, frameOverlap);
        if (block.status == Processed) {
            // Nothing reads a processed block's spectra again; its estimate is kept
            // only until the next block has taken its copies.
            block.spectra = FrameSpectra{};
            storeBlockOutput(join, i, std::move(block.samples));
        }
        if (i > 0 && blocks[i - 1].status == Processed) {
            release(blocks[i - 1]);
        }
    }

    // Blocks still waiting when the loop ends: their first estimate came from the last
    // block, so they are back-filled from it as the loop would have; when no block had
    // noise frames at all, they pass through unchanged.
    if (blockCount > 0 && blocks[blockCount - 1].profileValid == 1) {
        backFill(blocks, blockCount, blocks[blockCount - 1], join, edges, coefficients, process);
    }
    for (int32_t k = 0; k < blockCount; ++k) {
        if (blocks[k].status == Waiting) {
            storeBlockOutput(join, k, std::move(blocks[k].samples));
        }
    }
    return output;
}
