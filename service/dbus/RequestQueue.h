// The thumbnail service's requests: what each client queued, in which order the workers take
// the files (foreground ahead of default ahead of background), and the signals each request owes
// its client. Thread-safe: the bus's thread queues and dequeues, the workers take and finish, and
// the bus's thread collects the signals. No D-Bus here, so that the order and the bounds can be
// tested alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/cache/CacheLocation.h"

namespace gp::dbus {

enum class Scheduler { kForeground, kDefault, kBackground };
std::optional<Scheduler> SchedulerNamed(const std::string& name);

// Bounds that keep the service's memory flat whatever its clients send: a request larger than
// this, or one that would take the queue past it, is refused whole.
inline constexpr std::size_t kMaxUrisPerRequest = 100'000;
inline constexpr std::size_t kMaxQueuedUris = 250'000;
inline constexpr std::size_t kMaxQueuedBytes = 64u * 1024 * 1024;

// The error codes of the freedesktop thumbnail management interface.
enum class ErrorCode : int {
  kUnsupported = 0,       // no thumbnailer for this URI scheme or type
  kConnection = 1,        // the thumbnailer could not be reached
  kInvalidFormat = 2,     // the file could not be read or has no thumbnail
  kIsThumbnail = 3,       // the file is itself a thumbnail
  kSaveFailed = 4,        // the thumbnail could not be stored
  kUnsupportedFlavor = 5  // no such flavour
};

// One signal owed to a client, in the order they must be sent.
struct Event {
  enum class Kind { kStarted, kReady, kError, kFinished } kind = Kind::kStarted;
  std::uint32_t handle = 0;
  std::string destination;  // the client's unique bus name
  std::string uri;          // kReady, kError
  ErrorCode code = ErrorCode::kUnsupported;
  std::string message;  // kError
};

// A file for a worker.
struct Job {
  std::uint32_t handle = 0;
  std::string uri;
  thumbcache::Flavour flavour = thumbcache::Flavour::kNormal;
  bool foreground = false;  // of a foreground request: it goes ahead in the host too
};

// What a worker found for a job: ready, or an error with its code and message.
struct JobResult {
  bool ready = false;
  ErrorCode code = ErrorCode::kInvalidFormat;
  std::string message;
};

class RequestQueue {
 public:
  enum class Refusal { kNone, kTooLarge, kQueueFull };

  // Queues the files of a client's request; its handle (never 0) or a refusal.
  Refusal Add(const std::string& sender, std::vector<std::string> uris, thumbcache::Flavour flavour,
              Scheduler scheduler, std::uint32_t& handle);
  // Errors every URI at once (an unknown flavour): Started, Error, Finished are owed.
  std::uint32_t AddFailed(const std::string& sender, std::vector<std::string> uris, ErrorCode code,
                          const std::string& message);
  // Drops the files of the sender's request not yet taken; its files in flight are finished but
  // not reported. Started (if not sent yet) and Finished are owed. Unknown, finished or another
  // client's handles change nothing.
  void Dequeue(const std::string& sender, std::uint32_t handle);
  // The client left the bus: all its requests go, without signals.
  void DropSender(const std::string& sender);
  // True while the sender has requests (the service watches such senders).
  bool HasRequestsOf(const std::string& sender);

  // Blocks for the next job; nullopt once Stop was called. A foreground-only taker waits for
  // foreground work alone: kept free for it, it answers a file manager's visible icons while
  // every other worker is busy with a batch.
  std::optional<Job> Take(bool foregroundOnly = false);
  void Finish(const Job& job, const JobResult& result);
  void Stop();

  // The signals owed since the last call, in order.
  std::vector<Event> TakeEvents();
  // No request queued or in flight.
  bool Idle();
  std::size_t QueuedUris();

  // Called (under no lock of ours) whenever events are waiting, from any thread.
  void SetEventsWaiting(std::function<void()> notify) { notify_ = std::move(notify); }

 private:
  struct Request {
    std::uint32_t handle = 0;
    std::string sender;
    std::vector<std::string> uris;
    thumbcache::Flavour flavour{};
    Scheduler scheduler{};
    std::size_t total = 0;     // URIs in the request (uris is emptied once all are taken)
    std::size_t next = 0;      // the first URI not yet taken
    std::size_t inFlight = 0;  // taken, not yet finished
    std::size_t bytes = 0;
    bool started = false;
    bool dequeued = false;
  };
  std::uint32_t NewHandleLocked();
  void PushLocked(Event::Kind kind, std::uint32_t handle, const std::string& destination, std::string uri = {},
                  ErrorCode code = ErrorCode::kUnsupported, std::string message = {});
  void ForgetLocked(std::uint32_t handle);
  void ReleaseLocked(Request& request);  // its untaken URIs leave the bounds
  std::deque<std::uint32_t>& LineOf(Scheduler scheduler);

  std::mutex mutex_;
  std::condition_variable work_;
  std::map<std::uint32_t, Request> requests_;
  // Foreground: the newest request first, as a file manager's visible icons change while it
  // scrolls; default and background in the order they came.
  std::deque<std::uint32_t> foreground_, default_, background_;
  std::vector<Event> events_;
  std::size_t queuedUris_ = 0, queuedBytes_ = 0;
  std::uint32_t lastHandle_ = 0;
  bool stopped_ = false;
  std::function<void()> notify_;
};

}  // namespace gp::dbus
