// Rows written out in a test as a table, and the strided rows that the code takes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/float_rows.h"

namespace hushband {

using Table = std::vector<std::vector<float>>;

// The table's rows, each as long as the longest one (shorter rows end in zeros).
inline FloatRows rowsOf(const Table& table) {
    std::size_t length = 0;
    for (const std::vector<float>& row : table) length = std::max(length, row.size());
    FloatRows rows(static_cast<int32_t>(table.size()), static_cast<int32_t>(length));
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::copy(table[i].begin(), table[i].end(), rows.row(static_cast<int32_t>(i)));
    }
    return rows;
}

// The rows as a table.
inline Table tableOf(const FloatRows& rows) {
    Table table;
    for (int32_t i = 0; i < rows.rowCount(); ++i) table.emplace_back(rows.row(i), rows.row(i) + rows.rowLength());
    return table;
}

} // namespace hushband
