/*
 * Sends or receives one socket message with descriptors beside it, carried as SCM_RIGHTS control
 * data. Both directions use the same aligned control buffer and repeat a call that a signal
 * interrupted. The sender keeps its own descriptors; the receiver owns the new ones as soon as
 * they are in the vector.
 */
#include "service/host/FdPassing.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace gp::thumbhost {
namespace {

constexpr std::size_t kMaxFds = 4;

// The cmsghdr member only gives the bytes the alignment that the CMSG macros need.
union ControlBuffer {
  char bytes[CMSG_SPACE(sizeof(int) * kMaxFds)];
  cmsghdr align;
};

}  // namespace

bool SendWithFds(int socket, const void* data, std::size_t size, std::span<const int> fds, Wait wait) {
  if (fds.size() > kMaxFds) return false;
  iovec part{const_cast<void*>(data), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  ControlBuffer control{};
  if (!fds.empty()) {
    message.msg_control = control.bytes;
    // The space includes the padding after the descriptors, cmsg_len does not: for one descriptor
    // on 64-bit Linux, 24 bytes against 20.
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | (wait == Wait::kNever ? MSG_DONTWAIT : 0));
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

Received ReceiveWithFds(int socket, void* data, std::size_t size, std::size_t maxFds, std::vector<UniqueFd>& fds) {
  fds.clear();
  iovec part{data, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  ControlBuffer control{};
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof(control.bytes);
  ssize_t got;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Received::kClosed;  // a socket that fails is as good as closed
  // Taken before the message is judged, so that a refused one still leaves its descriptors owned
  // by fds.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      fds.emplace_back(fd);
    }
  }
  if (got == 0 && fds.empty()) return Received::kClosed;
  // A longer message is cut to size bytes, so got alone would look right; MSG_TRUNC gives it away.
  const bool whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  return whole && static_cast<std::size_t>(got) == size && fds.size() <= maxFds ? Received::kMessage
                                                                                : Received::kBroken;
}

}  // namespace gp::thumbhost
