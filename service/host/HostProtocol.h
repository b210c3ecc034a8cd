// The messages between the shell and its thumbnail host. Both ends are built together, so the
// layout is plain structs; the shell still checks every field on arrival, because the worker
// that sends the answer has just run a decoder on a file nobody vouches for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gp::thumbhost {

constexpr std::uint32_t kProtocolMagic = 0x47504854;  // "GPHT"

// The host finds its end of the control socket here, and of the urgent control socket next to
// it; everything else it inherits is closed. A request on the urgent socket goes ahead of those
// waiting on the other (a file manager's visible icons during a batch): the host serves the
// urgent socket first whenever both have requests, so such a request waits for no batch request
// the host has not yet handed to a worker, and the shell's callers blocked on a full control
// socket hold up no urgent one.
constexpr int kControlFd = 3;
constexpr int kUrgentControlFd = 4;

// The files an SVG refers to, each granted to its worker by itself (see GrantedFiles.h).
constexpr std::size_t kMaxGrantedFiles = 32;
constexpr std::size_t kGrantedPathBytes = 16 * 1024;

// Shell to host, on the control socket, with three descriptors and one more for each granted
// file: the opened file, the worker's end of a fresh reply socket, the answer's memfd (made by
// the shell for the whole box, its size sealed) and the granted files in the order of their
// paths. Every descriptor goes from the shell to the worker, none back: a worker whose limits
// are set (RLIMIT_NOFILE counts the user's descriptors in flight) could not send one.
struct Request {
  std::uint32_t magic = kProtocolMagic;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Where the worker finds each granted file, as the drawing names it: grantedFiles absolute
  // paths, each ending in a NUL, in the first pathBytes bytes of paths.
  std::uint32_t grantedFiles = 0;
  std::uint32_t pathBytes = 0;
  char paths[kGrantedPathBytes] = {};
};
constexpr std::size_t kFileSlot = 0;
constexpr std::size_t kReplySlot = 1;
constexpr std::size_t kPixelsSlot = 2;
constexpr std::size_t kFirstGrantedSlot = 3;
constexpr std::size_t kRequestFds = kFirstGrantedSlot + kMaxGrantedFiles;  // at most

constexpr std::size_t kTraceBytes = 2048;

enum class AnswerKind : std::uint32_t { kStarted = 1, kPicture = 2, kNoThumbnail = 3, kEnded = 4 };
enum class PixelFormat : std::uint32_t { kNone = 0, kBgraStraight = 1 };

// On the reply socket. From the host: kStarted first, with the worker's pidfd (the host's own
// child, so the pidfd cannot name a reused pid), then, only if the worker ends without an
// answer, kEnded with how it ended. From the worker, with no descriptor: kPicture (its pixels
// are in the request's memfd, `bytes` bytes from the start) or kNoThumbnail.
struct Answer {
  std::uint32_t magic = kProtocolMagic;
  AnswerKind kind = AnswerKind::kNoThumbnail;
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format = PixelFormat::kNone;
  std::uint32_t reserved = 0;
  std::uint64_t bytes = 0;
  // The picture's size before fitting, and whether it is a drawing that may be enlarged: what
  // the thumbnail cache records of it. Zero when the provider did not say.
  std::int32_t sourceWidth = 0;
  std::int32_t sourceHeight = 0;
  std::uint32_t scalable = 0;
  // kEnded: the signal that ended the worker (0 when it exited), as waitid reported it.
  std::int32_t endSignal = 0;
  // With GLIMMERPANE_TRACE set, what the registry said of the file, lines ending in '\n', without
  // the file's name: the shell prints each line after the name it opened itself.
  std::uint32_t traceBytes = 0;
  char trace[kTraceBytes] = {};
};

}  // namespace gp::thumbhost
