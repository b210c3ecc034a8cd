// The handoff between the thread that decodes a PNG's rows and the one that adds them into the
// box: every row arrives once, in order, with its bytes; a consumer that stops early releases a
// producer waiting for a free batch.
#include "providers/core/RowHandoff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace gp {
namespace {

constexpr std::size_t kRowBytes = 5;

// Rows 0..count-1 whose bytes say which row they are, in batches of up to three.
void Produce(RowHandoff& handoff, int count) {
  int next = 0;
  while (next < count) {
    RowBatch* batch = handoff.Fill();
    if (batch == nullptr) return;
    while (next < count && batch->rows.size() < static_cast<std::size_t>(handoff.RowsPerBatch())) {
      std::uint8_t* row = batch->RowAt(batch->rows.size(), kRowBytes);
      for (std::size_t i = 0; i < kRowBytes; ++i) row[i] = static_cast<std::uint8_t>(next + i);
      batch->rows.push_back({next, next % 7});
      ++next;
    }
    handoff.Publish();
  }
  handoff.Close();
}

TEST(RowHandoff, EveryRowArrivesOnceInOrderWithItsBytes) {
  constexpr int kRows = 1000;  // far more batches than the two in flight
  RowHandoff handoff(kRowBytes, 3, 2);
  std::jthread producer([&handoff] { Produce(handoff, kRows); });
  int expected = 0;
  while (RowBatch* batch = handoff.Take()) {
    for (std::size_t i = 0; i < batch->rows.size(); ++i, ++expected) {
      ASSERT_EQ(batch->rows[i].y, expected);
      EXPECT_EQ(batch->rows[i].pass, expected % 7);
      EXPECT_EQ(batch->RowAt(i, kRowBytes)[kRowBytes - 1], static_cast<std::uint8_t>(expected + kRowBytes - 1));
    }
    handoff.Release();
  }
  EXPECT_EQ(expected, kRows);
}

TEST(RowHandoff, AConsumerThatStopsReleasesAWaitingProducer) {
  RowHandoff handoff(kRowBytes, 3, 2);
  std::jthread producer([&handoff] { Produce(handoff, 1000); });
  ASSERT_NE(handoff.Take(), nullptr);  // the producer fills the other batch, then waits
  handoff.Stop();
  producer.join();  // hangs (and the test times out) if Stop left the producer waiting
}

TEST(RowHandoff, AProducerThatClosesAtOnceEndsTheConsumer) {
  RowHandoff handoff(kRowBytes, 3, 2);
  std::jthread producer([&handoff] { Produce(handoff, 0); });
  EXPECT_EQ(handoff.Take(), nullptr);
}

}  // namespace
}  // namespace gp
