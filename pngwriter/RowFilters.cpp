/*
 * Turns a row of pixel bytes into prediction differences behind a filter-type byte. The RowFilter
 * overload does the arithmetic; the FilterChoice overload calls it once for a fixed choice, or
 * once per filter to compare the results by Magnitude. Predictions read the unfiltered row and
 * previous while out is being written, so out must not overlap them.
 */
#include "pngwriter/RowFilters.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace gp {
namespace {

// Ties go to left, then above, an order the decoder must share. With left 10, above 20, aboveLeft
// 12 the estimate is 18, the distances are 8, 2 and 6, and above wins.
std::uint8_t Paeth(int left, int above, int aboveLeft) {
  const int estimate = left + above - aboveLeft;
  const int toLeft = std::abs(estimate - left);
  const int toAbove = std::abs(estimate - above);
  const int toAboveLeft = std::abs(estimate - aboveLeft);
  if (toLeft <= toAbove && toLeft <= toAboveLeft) return static_cast<std::uint8_t>(left);
  return static_cast<std::uint8_t>(toAbove <= toAboveLeft ? above : aboveLeft);
}

// The filtered bytes read as signed differences: small sums compress best.
std::size_t Magnitude(const std::uint8_t* bytes, std::size_t count) {
  std::size_t sum = 0;
  // Byte 255 reads as -1 and adds 1; 128 adds 128.
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<std::size_t>(std::abs(static_cast<std::int8_t>(bytes[i])));
  return sum;
}

}  // namespace

void FilterRow(RowFilter filter, const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes,
               std::size_t pixelBytes, std::uint8_t* out) {
  *out++ = static_cast<std::uint8_t>(filter);
  // The first row's row above is zeros: UP is then NONE and PAETH is SUB.
  if (previous == nullptr && (filter == RowFilter::kUp || filter == RowFilter::kPaeth)) {
    // The type byte is already written, so it still names the requested filter; only the
    // arithmetic changes.
    filter = filter == RowFilter::kUp ? RowFilter::kNone : RowFilter::kSub;
  }
  // Bytes of the first pixel have no left neighbour; the cap keeps the copy inside a very short
  // row.
  const std::size_t lead = pixelBytes < rowBytes ? pixelBytes : rowBytes;
  switch (filter) {
    case RowFilter::kNone: std::memcpy(out, row, rowBytes); return;
    case RowFilter::kSub:
      std::memcpy(out, row, lead);
      for (std::size_t i = lead; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - pixelBytes]);
      return;
    case RowFilter::kUp:
      for (std::size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
      return;
    case RowFilter::kAverage:
      for (std::size_t i = 0; i < rowBytes; ++i) {
        const unsigned left = i >= pixelBytes ? row[i - pixelBytes] : 0u;
        const unsigned above = previous != nullptr ? previous[i] : 0u;
        // The sum keeps its ninth bit before halving, and the difference wraps modulo 256: 5 -
        // ((200 + 101) >> 1) is stored as 111.
        out[i] = static_cast<std::uint8_t>(row[i] - ((left + above) >> 1));
      }
      return;
    case RowFilter::kPaeth:
      // With left and aboveLeft zero, Paeth would return above.
      for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
      for (std::size_t i = lead; i < rowBytes; ++i) {
        const std::uint8_t predicted = Paeth(row[i - pixelBytes], previous[i], previous[i - pixelBytes]);
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
      }
      return;
  }
}

void FilterRow(FilterChoice choice, const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes,
               std::size_t pixelBytes, std::uint8_t* out, std::uint8_t* scratch) {
  if (choice != FilterChoice::kAdaptive) {
    // The fixed choices share their numbers with RowFilter.
    FilterRow(static_cast<RowFilter>(choice), row, previous, rowBytes, pixelBytes, out);
    return;
  }
  // Each trial goes to scratch; the best so far is kept in out.
  std::size_t best = 0;
  bool first = true;
  for (const RowFilter filter :
       {RowFilter::kNone, RowFilter::kSub, RowFilter::kUp, RowFilter::kAverage, RowFilter::kPaeth}) {
    FilterRow(filter, row, previous, rowBytes, pixelBytes, scratch);
    const std::size_t magnitude = Magnitude(scratch + 1, rowBytes);
    // Strictly less, so a tie keeps the earlier filter.
    if (first || magnitude < best) {
      best = magnitude;
      first = false;
      std::memcpy(out, scratch, rowBytes + 1);
    }
  }
}

}  // namespace gp
