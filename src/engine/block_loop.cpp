#include "engine/block_loop.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/sizes.h"
#include "engine/stages.h"
#include "spectral/framing.h"

namespace hushband {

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

// A block analysed before any estimate existed, kept until the first estimate arrives.
struct WaitingBlock {
    int32_t index = 0;
    AnalysedBlock analysed;
};

// Suppresses, in ascending order, every waiting block with `estimate`, and empties the list.
void backFill(std::vector<WaitingBlock>& waiting, const BlockEstimate& estimate, OutputJoin& join,
              const BandEdges& edges, const BandCoefficients& coefficients) {
    for (WaitingBlock& block : waiting) {
        storeBlockOutput(join, block.index, suppressBlock(block.analysed, estimate, edges, coefficients));
        block.analysed = AnalysedBlock{};
    }
    waiting.clear();
}

} // namespace

std::vector<float> runBlockLoop(const std::vector<float>& signal, const BandEdges& edges,
                                const BandCoefficients& coefficients) {
    const auto sampleCount = static_cast<int32_t>(signal.size());
    const int32_t blockCount = segmentCount(blockLength, blockOverlap, sampleCount);
    std::vector<float> output(sampleCount, 0.0f);
    OutputJoin join{output, std::vector<std::vector<float>>(blockCount), std::vector<char>(blockCount, 0),
                    std::vector<char>(blockCount, 0)};
    NoiseChain chain;
    std::vector<WaitingBlock> waiting;

    for (int32_t i = 0; i < blockCount; ++i) {
        // The blocks before the first block with noise frames are suppressed with its
        // estimate, once that block is done and before the next block starts.
        if (chain.latest && !waiting.empty()) {
            backFill(waiting, *chain.latest, join, edges, coefficients);
        }
        const std::vector<float> samples = cutSegment(signal.data(), blockLength, blockOverlap, sampleCount, i);
        AnalysedBlock block = analyseBlock(samples.data());
        const std::shared_ptr<const BlockEstimate> estimate = advanceChain(chain, block);
        if (estimate) {
            storeBlockOutput(join, i, suppressBlock(block, *estimate, edges, coefficients));
        } else {
            waiting.push_back({i, std::move(block)});
        }
    }

    // Blocks still waiting when the loop ends: their first estimate came from the last
    // block, so they are back-filled from it as the loop would have; when no block had
    // noise frames at all, they pass through unchanged.
    if (chain.latest) {
        backFill(waiting, *chain.latest, join, edges, coefficients);
    }
    for (const WaitingBlock& block : waiting) {
        storeBlockOutput(join, block.index,
                         cutSegment(signal.data(), blockLength, blockOverlap, sampleCount, block.index));
    }
    return output;
}

} // namespace hushband
