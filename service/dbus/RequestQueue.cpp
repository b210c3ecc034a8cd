/*
 * Keeps each client's request in a map by handle and its handle in one of three lines, from which
 * workers take one URI at a time. Add fills a line, Take hands out a Job, Finish records its
 * result, and what the client must hear gathers in events_ until TakeEvents empties it. One mutex
 * guards this state, and the methods ending in Locked expect it to be held already. A handle stays
 * in a line only while its request has untaken URIs; the request itself stays in the map until its
 * last file in flight is finished.
 */
#include "service/dbus/RequestQueue.h"

#include <algorithm>
#include <utility>

namespace gp::dbus {

// An empty name counts as "default"; nullopt marks an unknown one, which the caller must refuse.
std::optional<Scheduler> SchedulerNamed(const std::string& name) {
  if (name == "default" || name.empty()) return Scheduler::kDefault;
  if (name == "foreground") return Scheduler::kForeground;
  if (name == "background") return Scheduler::kBackground;
  return std::nullopt;
}

std::deque<std::uint32_t>& RequestQueue::LineOf(Scheduler scheduler) {
  switch (scheduler) {
    case Scheduler::kForeground: return foreground_;
    case Scheduler::kBackground: return background_;
    default: return default_;
  }
}

// Skips 0 when the counter wraps past 4294967295, since a Queue call passes 0 to mean that nothing
// is to be dequeued, and skips handles of requests still alive after such a wrap.
std::uint32_t RequestQueue::NewHandleLocked() {
  do {
    ++lastHandle_;
  } while (lastHandle_ == 0 || requests_.count(lastHandle_) != 0);
  return lastHandle_;
}

void RequestQueue::PushLocked(Event::Kind kind, std::uint32_t handle, const std::string& destination, std::string uri,
                              ErrorCode code, std::string message) {
  Event event;
  event.kind = kind;
  event.handle = handle;
  event.destination = destination;
  event.uri = std::move(uri);
  event.code = code;
  event.message = std::move(message);
  events_.push_back(std::move(event));
}

// With 10 URIs of which 4 were taken, 6 leave queuedUris_; the min calls keep the unsigned
// counters from wrapping below zero. Setting next to total tells Finish that nothing more will be
// taken. As uris is now empty, the caller must also remove the handle from its line, or Take would
// index into nothing.
void RequestQueue::ReleaseLocked(Request& request) {
  const std::size_t untaken = request.total - request.next;
  queuedUris_ -= std::min(queuedUris_, untaken);
  queuedBytes_ -= std::min(queuedBytes_, request.bytes);
  request.bytes = 0;
  request.next = request.total;
  request.uris = {};
}

void RequestQueue::ForgetLocked(std::uint32_t handle) {
  for (auto* line : {&foreground_, &default_, &background_}) std::erase(*line, handle);
  requests_.erase(handle);
}

RequestQueue::Refusal RequestQueue::Add(const std::string& sender, std::vector<std::string> uris,
                                        thumbcache::Flavour flavour, Scheduler scheduler, std::uint32_t& handle) {
  std::size_t bytes = 0;
  for (const std::string& uri : uris) bytes += uri.size() + sizeof(std::string);
  {
    const std::lock_guard lock(mutex_);
    if (uris.size() > kMaxUrisPerRequest) return Refusal::kTooLarge;
    // Counted before anything is stored, so a refusal changes no state: with 200,000 URIs queued,
    // a request for 60,000 is refused whole and handle is left as it was.
    if (queuedUris_ + uris.size() > kMaxQueuedUris || queuedBytes_ + bytes > kMaxQueuedBytes)
      return Refusal::kQueueFull;
    handle = NewHandleLocked();
    Request& request = requests_[handle];
    request.handle = handle;
    request.sender = sender;
    request.flavour = flavour;
    request.scheduler = scheduler;
    request.bytes = bytes;
    queuedUris_ += uris.size();
    queuedBytes_ += bytes;
    request.total = uris.size();
    request.uris = std::move(uris);
    if (request.uris.empty()) {
      // Nothing to do: the client still hears the request start and finish.
      PushLocked(Event::Kind::kStarted, handle, sender);
      PushLocked(Event::Kind::kFinished, handle, sender);
      requests_.erase(handle);
    } else if (scheduler == Scheduler::kForeground) {
      foreground_.push_front(handle);
    } else {
      LineOf(scheduler).push_back(handle);
    }
  }
  // Wakes all, not one: a single wake-up could reach the foreground-only worker, which would go
  // back to sleep on default work and leave it lying. A request may also hold work for several
  // workers.
  work_.notify_all();
  if (notify_) notify_();
  return Refusal::kNone;
}

std::uint32_t RequestQueue::AddFailed(const std::string& sender, std::vector<std::string> uris, ErrorCode code,
                                      const std::string& message) {
  std::uint32_t handle = 0;
  {
    const std::lock_guard lock(mutex_);
    handle = NewHandleLocked();
    // The request never enters requests_, so it uses none of the queue's bounds and no worker sees
    // it; its events alone carry it to the client.
    PushLocked(Event::Kind::kStarted, handle, sender);
    for (std::string& uri : uris) PushLocked(Event::Kind::kError, handle, sender, std::move(uri), code, message);
    PushLocked(Event::Kind::kFinished, handle, sender);
  }
  if (notify_) notify_();
  return handle;
}

void RequestQueue::Dequeue(const std::string& sender, std::uint32_t handle) {
  bool pushed = false;
  {
    const std::lock_guard lock(mutex_);
    const auto it = requests_.find(handle);
    if (it == requests_.end() || it->second.sender != sender || it->second.dequeued) return;
    Request& request = it->second;
    request.dequeued = true;
    ReleaseLocked(request);
    for (auto* line : {&foreground_, &default_, &background_}) std::erase(*line, handle);
    // Every request the client made ends with its Started and Finished pair, run or not.
    if (!request.started) {
      request.started = true;
      PushLocked(Event::Kind::kStarted, handle, sender);
      pushed = true;
    }
    // With files still in flight the request stays in the map, and the Finish call of the last one
    // pushes Finished instead.
    if (request.inFlight == 0) {
      PushLocked(Event::Kind::kFinished, handle, sender);
      pushed = true;
      requests_.erase(it);
    }
  }
  if (pushed && notify_) notify_();
}

void RequestQueue::DropSender(const std::string& sender) {
  const std::lock_guard lock(mutex_);
  for (auto it = requests_.begin(); it != requests_.end();) {
    Request& request = it->second;
    if (request.sender != sender) {
      ++it;
      continue;
    }
    ReleaseLocked(request);
    for (auto* line : {&foreground_, &default_, &background_}) std::erase(*line, request.handle);
    request.dequeued = true;
    request.started = false;  // nobody is left to tell
    // A request in flight must outlive its client, because Finish still counts it down; with
    // started cleared, that last call pushes no Finished.
    if (request.inFlight == 0)
      it = requests_.erase(it);
    else
      ++it;
  }
  std::erase_if(events_, [&sender](const Event& event) { return event.destination == sender; });
}

bool RequestQueue::HasRequestsOf(const std::string& sender) {
  const std::lock_guard lock(mutex_);
  return std::any_of(requests_.begin(), requests_.end(),
                     [&sender](const auto& entry) { return entry.second.sender == sender; });
}

std::optional<Job> RequestQueue::Take(bool foregroundOnly) {
  bool pushed = false;
  std::optional<Job> job;
  {
    std::unique_lock lock(mutex_);
    work_.wait(lock, [this, foregroundOnly] {
      return stopped_ || !foreground_.empty() || (!foregroundOnly && (!default_.empty() || !background_.empty()));
    });
    if (stopped_) return std::nullopt;
    // For a foreground-only taker the wait has ensured that foreground_ is not empty, so it can't
    // reach the other two lines.
    std::deque<std::uint32_t>& line = !foreground_.empty() ? foreground_ : !default_.empty() ? default_ : background_;
    Request& request = requests_.at(line.front());
    if (!request.started) {
      request.started = true;
      PushLocked(Event::Kind::kStarted, request.handle, request.sender);
      pushed = true;
    }
    const std::size_t index = request.next++;
    job = Job{request.handle, std::move(request.uris[index]), request.flavour, &line == &foreground_};
    request.uris[index] = {};
    ++request.inFlight;
    --queuedUris_;
    // Gives back what Add counted for this URI, its length plus the string object, so that both
    // totals return to zero as the files are taken.
    const std::size_t bytes = std::min(request.bytes, job->uri.size() + sizeof(std::string));
    request.bytes -= bytes;
    queuedBytes_ -= std::min(queuedBytes_, bytes);
    // The last URI is taken, so the handle leaves its line now, though the request lives on until
    // its files in flight are finished.
    if (request.next == request.total) {
      line.pop_front();
      request.uris = {};
    }
  }
  if (pushed && notify_) notify_();
  return job;
}

void RequestQueue::Finish(const Job& job, const JobResult& result) {
  {
    const std::lock_guard lock(mutex_);
    const auto it = requests_.find(job.handle);
    if (it == requests_.end()) return;
    Request& request = it->second;
    --request.inFlight;
    if (!request.dequeued) {
      if (result.ready)
        PushLocked(Event::Kind::kReady, job.handle, request.sender, job.uri);
      else
        PushLocked(Event::Kind::kError, job.handle, request.sender, job.uri, result.code, result.message);
    }
    // Both conditions are needed: with 3 URIs, 2 finished and 1 untaken, inFlight can be 0 while
    // next is 2. Finished is thus pushed after the last Ready or Error.
    if (request.inFlight == 0 && request.next == request.total) {
      if (request.started) PushLocked(Event::Kind::kFinished, job.handle, request.sender);
      requests_.erase(it);
    }
  }
  if (notify_) notify_();
}

void RequestQueue::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  work_.notify_all();
}

std::vector<Event> RequestQueue::TakeEvents() {
  const std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

bool RequestQueue::Idle() {
  const std::lock_guard lock(mutex_);
  return requests_.empty();
}

std::size_t RequestQueue::QueuedUris() {
  const std::lock_guard lock(mutex_);
  return queuedUris_;
}

}  // namespace gp::dbus
