// The service's queue alone: the order workers take files in, the signals each request owes, and
// the bounds that keep its memory flat.
#include "service/dbus/RequestQueue.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace gp::dbus {
namespace {

using thumbcache::Flavour;

// Turns events into text such as "Ready 3 b1", so that order, handle and URI can be compared as
// plain strings. An event without a URI ends after its handle.
std::vector<std::string> Kinds(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& event : events) {
    // The kind's numeric value is the index here, so the names must stay in the enum's order and
    // cover each of its values.
    const char* names[] = {"Started", "Ready", "Error", "Finished"};
    out.push_back(std::string(names[static_cast<int>(event.kind)]) + " " + std::to_string(event.handle) +
                  (event.uri.empty() ? "" : " " + event.uri));
  }
  return out;
}

TEST(RequestQueue, ForegroundGoesFirstNewestFirstThenDefaultThenBackground) {
  // The requests go in least urgent first, so a queue that only kept arrival order would fail. The
  // two foreground requests show that the newer one, f2, overtakes f1, while b1 and b2 of one
  // request keep their order.
  RequestQueue queue;
  std::uint32_t batch = 0, normal = 0, older = 0, newer = 0;
  ASSERT_EQ(queue.Add(":1.1", {"b1", "b2"}, Flavour::kNormal, Scheduler::kBackground, batch),
            RequestQueue::Refusal::kNone);
  ASSERT_EQ(queue.Add(":1.1", {"d1"}, Flavour::kNormal, Scheduler::kDefault, normal), RequestQueue::Refusal::kNone);
  ASSERT_EQ(queue.Add(":1.2", {"f1"}, Flavour::kLarge, Scheduler::kForeground, older), RequestQueue::Refusal::kNone);
  ASSERT_EQ(queue.Add(":1.2", {"f2"}, Flavour::kLarge, Scheduler::kForeground, newer), RequestQueue::Refusal::kNone);
  std::vector<std::string> order, ahead;
  for (int i = 0; i < 5; ++i) {
    const std::optional<Job> job = queue.Take();
    ASSERT_TRUE(job);
    order.push_back(job->uri);
    if (job->foreground) ahead.push_back(job->uri);
    // Only the last job, i == 4, is finished as failed. That is b2, so the batch owes one Ready
    // and one Error.
    queue.Finish(*job, {i != 4, ErrorCode::kInvalidFormat, "no thumbnail"});
  }
  EXPECT_EQ(order, (std::vector<std::string>{"f2", "f1", "d1", "b1", "b2"}));
  EXPECT_EQ(ahead, (std::vector<std::string>{"f2", "f1"})) << "only foreground files go ahead in the host too";
  EXPECT_TRUE(queue.Idle());
  const std::vector<std::string> events = Kinds(queue.TakeEvents());
  const auto at = [&events](const std::string& text) {
    // The position in the event list stands for time; text that is not there gives events.size().
    return std::find(events.begin(), events.end(), text) - events.begin();
  };
  const std::string b = std::to_string(batch);
  EXPECT_LT(at("Started " + b), at("Ready " + b + " b1"));
  EXPECT_LT(at("Ready " + b + " b1"), at("Error " + b + " b2"));
  EXPECT_LT(at("Error " + b + " b2"), at("Finished " + b));
  EXPECT_EQ(events.size(), 4u * 2 + 5) << "a Started and a Finished per request, one answer per file";
}

TEST(RequestQueue, DequeueAndALeavingClientDropWhatIsNotTaken) {
  RequestQueue queue;
  std::uint32_t mine = 0, theirs = 0;
  queue.Add(":1.1", {"a", "b", "c"}, Flavour::kNormal, Scheduler::kDefault, mine);
  queue.Add(":1.2", {"x", "y"}, Flavour::kNormal, Scheduler::kDefault, theirs);
  // Takes "a" out as a job in flight, while "b", "c", "x" and "y" stay queued. The Dequeue calls
  // below therefore meet a request that is partly taken.
  const std::optional<Job> inFlight = queue.Take();
  ASSERT_EQ(inFlight->uri, "a");
  queue.Dequeue(":1.2", mine);  // another client's handle: nothing happens
  queue.Dequeue(":1.1", 4242);  // an unknown one
  queue.Dequeue(":1.1", mine);
  queue.Finish(*inFlight, {true, ErrorCode::kUnsupported, ""});
  // The other client's request has no Started here, because none of its files was taken.
  EXPECT_EQ(Kinds(queue.TakeEvents()),
            (std::vector<std::string>{"Started " + std::to_string(mine), "Finished " + std::to_string(mine)}))
      << "the file in flight is not reported after Dequeue";
  queue.DropSender(":1.2");
  EXPECT_TRUE(queue.Idle());
  EXPECT_TRUE(queue.TakeEvents().empty()) << "no one is left to tell";
  EXPECT_EQ(queue.QueuedUris(), 0u);
}

TEST(RequestQueue, RefusesWhatWouldTakeItPastItsBounds) {
  RequestQueue queue;
  std::uint32_t handle = 0;
  EXPECT_EQ(queue.Add(":1.1", std::vector<std::string>(kMaxUrisPerRequest + 1, "u"), Flavour::kNormal,
                      Scheduler::kDefault, handle),
            RequestQueue::Refusal::kTooLarge);
  std::size_t queued = 0;
  // Stops when no further full request fits, so the rest is smaller than one request. The request
  // below asks for the rest plus one, which is within the limit per request: with limits of 10 and
  // 25 it would stop at 20 and ask for 6. Only the total can then be the reason for the refusal.
  while (queued + kMaxUrisPerRequest <= kMaxQueuedUris) {
    ASSERT_EQ(queue.Add(":1.1", std::vector<std::string>(kMaxUrisPerRequest, "u"), Flavour::kNormal,
                        Scheduler::kDefault, handle),
              RequestQueue::Refusal::kNone);
    queued += kMaxUrisPerRequest;
  }
  EXPECT_EQ(queue.Add(":1.1", std::vector<std::string>(kMaxQueuedUris - queued + 1, "u"), Flavour::kNormal,
                      Scheduler::kDefault, handle),
            RequestQueue::Refusal::kQueueFull);
  queue.DropSender(":1.1");
  EXPECT_EQ(queue.QueuedUris(), 0u);
  EXPECT_EQ(queue.Add(":1.1", {"u"}, Flavour::kNormal, Scheduler::kDefault, handle), RequestQueue::Refusal::kNone)
      << "room again once the queue emptied";
}

}  // namespace
}  // namespace gp::dbus
