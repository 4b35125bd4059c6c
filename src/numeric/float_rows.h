// Rows of floats in one buffer: the frames of a block and their spectra. Row i starts at
// i * stride; a row is a view into the buffer, so a consumer passes the buffer, never an array of
// row pointers.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hushband {

// Read-only view of rows at a fixed stride: rows[i] is row i's first entry.
struct RowView {
    const float* first = nullptr;
    std::size_t stride = 0; // floats from one row's start to the next

    const float* operator[](std::size_t i) const { return first + i * stride; }
};

class FloatRows {
public:
    FloatRows() = default;

    // rowCount rows of rowLength zeros.
    FloatRows(int32_t rowCount, int32_t rowLength) { resize(rowCount, rowLength); }

    // rowCount rows of rowLength floats. The buffer keeps its storage when it is large enough, and
    // entries keep whatever they held (new storage is 0): a user writes a row before reading it,
    // so a buffer reused block after block is allocated once.
    void resize(int32_t rowCount, int32_t rowLength) {
        assert(rowCount >= 0 && rowLength >= 0);
        rowCount_ = rowCount;
        rowLength_ = rowLength;
        stride_ = strideFor(rowLength);
        values_.resize(static_cast<std::size_t>(rowCount) * stride_);
    }

    int32_t rowCount() const { return rowCount_; }
    int32_t rowLength() const { return rowLength_; }
    std::size_t stride() const { return stride_; }

    float* row(int32_t i) {
        assert(i >= 0 && i < rowCount_);
        return values_.data() + static_cast<std::size_t>(i) * stride_;
    }
    const float* row(int32_t i) const {
        assert(i >= 0 && i < rowCount_);
        return values_.data() + static_cast<std::size_t>(i) * stride_;
    }

    RowView view() const { return {values_.data(), stride_}; }

    // The same shape and the same entries in every row (the padding between rows is not compared).
    friend bool operator==(const FloatRows& a, const FloatRows& b) {
        if (a.rowCount_ != b.rowCount_ || a.rowLength_ != b.rowLength_) return false;
        for (int32_t i = 0; i < a.rowCount_; ++i) {
            for (int32_t j = 0; j < a.rowLength_; ++j) {
                if (!(a.row(i)[j] == b.row(i)[j])) return false;
            }
        }
        return true;
    }
    friend bool operator!=(const FloatRows& a, const FloatRows& b) { return !(a == b); }

private:
    // A row starts on a 64-byte step from the buffer's start (16 floats); a row whose length is a
    // whole number of 4 KiB pages gets one step more, so that the rows a kernel reads side by side
    // do not all fall on the same cache sets.
    static std::size_t strideFor(int32_t rowLength) {
        constexpr std::size_t step = 16;
        constexpr std::size_t page = 1024;
        std::size_t stride = (static_cast<std::size_t>(rowLength) + step - 1) / step * step;
        if (stride != 0 && stride % page == 0) stride += step;
        return stride;
    }

    std::vector<float> values_; // rowCount * stride
    int32_t rowCount_ = 0;
    int32_t rowLength_ = 0;
    std::size_t stride_ = 0;
};

} // namespace hushband
