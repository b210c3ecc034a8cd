// The shell's side of the thumbnail host: renders an opened file in a confined worker process
// and checks the answer before anything of it is used. Safe to call from several threads at
// once; each call waits for its own answer (at most the deadline) and leaves nothing behind:
// no process, no zombie (a direct worker's, see ReapDirectWorkers, once reaped), no descriptor.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "providers/core/ThumbnailProvider.h"
#include "service/host/HostLimits.h"
#include "service/host/HostServer.h"

namespace gp::thumbhost {

enum class HostResult {
  kPicture,          // out holds a checked picture within the box
  kNoThumbnail,      // the providers have none for this file
  kWorkerCrashed,    // ended by a fault of its own (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP)
  kWorkerDied,       // ended without an answer otherwise: killed (from outside, by a limit), cut off
  kDeadlinePassed,   // killed by the shell at the deadline
  kMemoryBoundHit,   // killed by the shell for its resident memory (sanitizer builds)
  kMalformedAnswer,  // refused: wrong size, byte count, format or descriptors
  kHostUnavailable,  // the host program could not be started or reached
  kCancelled,        // given up because the caller is stopping (CancelRequests)
};

// kAhead: the request goes ahead of every request the host has not yet handed to a worker (a
// file manager's visible icons while a batch runs); kInTurn: in the order they came.
enum class Urgency { kInTurn, kAhead };

struct HostOptions {
  std::string program;  // empty: glimmerpane-thumbhost beside the shell library
  std::chrono::milliseconds deadline = kRequestDeadline;
  // The render of a worker forked straight from the caller (ServeDirectlyWhileSingleThreaded);
  // a host is always the program, spawned: it gets an address-space layout of its own.
  RenderFunction directRender = nullptr;
};

class ThumbnailHost {
 public:
  explicit ThumbnailHost(HostOptions options = {});
  ~ThumbnailHost();
  ThumbnailHost(const ThumbnailHost&) = delete;
  ThumbnailHost& operator=(const ThumbnailHost&) = delete;

  // Renders the regular file fileFd (read from the start); folderFd (O_PATH, may be -1) is its
  // folder, beneath which the files a drawing refers to are granted to the worker one by one
  // (GrantedFiles.h; none without it); nothing else of the folder is granted. name is what the
  // trace calls the file (empty: the name the kernel knows fileFd by). A box larger than any
  // picture may be is shrunk first (ClampedBox).
  HostResult Render(int fileFd, int folderFd, Box box, Picture& out, const std::string& name = {},
                    Urgency urgency = Urgency::kInTurn);

  // Starts the host now rather than at the first request, so that the first request does not
  // pay for it. False when it cannot be started.
  bool Start();

  // For a caller that makes a request or two and ends (the command-line tool): while it has a
  // single thread and a forked render, each request is served by a worker forked straight from
  // it and confined like a host's worker, so no host process is started or kept for it.
  // Requests made while the caller has threads still go to the host.
  void ServeDirectlyWhileSingleThreaded(bool direct);

  // A direct worker that answered ends on its own; it is reaped here (waiting for its end), at
  // the next request or when this object ends, not before Render returns: its end takes as long
  // as unmapping its libraries. A caller about to end calls this, so that the workers' time and
  // memory count as its own and no zombie is left.
  void ReapDirectWorkers();

  // Ends every request in flight and refuses new ones until ResumeRequests, so that a caller
  // that is stopping (Ctrl+C in the cache filler) does not wait out a spinning decoder's deadline.
  void CancelRequests();
  void ResumeRequests();

  // Ends the host, which ends its workers first, and waits for it (a host that does not end at
  // once is killed); reaps the direct workers too. Nothing of this object's is left running
  // after it. The next request starts a new host.
  void End();

  // The host process, -1 when none runs; for tests that kill it.
  pid_t HostPid();

 private:
  enum class Stop { kAtOnce, kLetItEndItsWorkers };
  struct Worker;
  std::uint64_t SendRequest(const void* request, std::size_t size, std::span<const int> fds, Urgency urgency,
                            bool& hostStarted);
  void Acknowledged(std::uint64_t generation);
  HostResult RenderDirectly(int fileFd, int folderFd, Box box, Picture& out, const std::string& name);
  HostResult AwaitAnswer(int reply, int pixels, Box box, std::chrono::steady_clock::time_point deadline, Worker& worker,
                         Picture& out, const std::string& name, int fileFd);
  HostResult HowItEnded(int reply, std::chrono::steady_clock::time_point deadline, Worker& worker);
  void ReplaceUnresponsiveHost(std::uint64_t generation);
  bool EnsureRunningLocked();
  bool SpawnLocked(UniqueFd hostEnd, UniqueFd urgentHostEnd);
  void StopLocked(Stop how);

  HostOptions options_;
  UniqueFd cancelled_;  // an eventfd, readable while requests are cancelled
  std::atomic<bool> direct_ = false;
  std::vector<pid_t> answeredDirectWorkers_;  // only touched while the caller is single-threaded
  std::mutex mutex_;                          // guards the host process and its control sockets
  UniqueFd control_;
  UniqueFd urgentControl_;
  UniqueFd hostPidfd_;
  pid_t hostPid_ = -1;
  std::uint64_t hostGeneration_ = 0;  // counts the hosts started, so a stale complaint replaces none
  bool hostAcknowledged_ = false;     // the running host has acknowledged a request
  std::chrono::steady_clock::time_point hostSpawnedAt_;
};

// The host the shell's namespace uses, started on first use and kept for the process's life.
ThumbnailHost& SharedThumbnailHost();

// The worker's answer as it arrived, before its pixels are trusted: true when it describes a
// picture of straight BGRA within the box whose byte count matches its size.
struct Answer;
bool AnswerFitsBox(const Answer& answer, Box box);

}  // namespace gp::thumbhost
