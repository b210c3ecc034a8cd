// PNG's row filters (filter method 0), which turn each row into differences that deflate
// compresses better.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gp {

// The filter a row is stored with; the values are the filter-type byte in front of the row.
enum class RowFilter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// What the encoder applies: one filter to every row, or per row the filter whose output has the
// least sum of magnitudes (the common heuristic of PNG encoders).
enum class FilterChoice : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kAdaptive };

// Writes the filter-type byte and the filtered row (rowBytes bytes) to out. previous is the row
// above, or nullptr for the first row (which then counts as zeros). pixelBytes is 3 or 4.
void FilterRow(RowFilter filter, const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes,
               std::size_t pixelBytes, std::uint8_t* out);

// The same with choice; scratch holds rowBytes + 1 bytes for the adaptive choice's trials.
void FilterRow(FilterChoice choice, const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes,
               std::size_t pixelBytes, std::uint8_t* out, std::uint8_t* scratch);

}  // namespace gp
