// One message and its descriptors over a SOCK_SEQPACKET socket.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/UniqueFd.h"

namespace gp::thumbhost {

// Sends size bytes and a copy of each descriptor; false when the peer is gone. Never raises
// SIGPIPE. Without waiting (MSG_DONTWAIT) it also fails when the socket is full: the host never
// lets a reply socket that a worker has stuffed hold it up.
enum class Wait { kUntilSent, kNever };
bool SendWithFds(int socket, const void* data, std::size_t size, std::span<const int> fds,
                 Wait wait = Wait::kUntilSent);

// kClosed: the peer is gone (or the socket failed); kBroken: a message not as agreed.
enum class Received { kMessage, kClosed, kBroken };

// Receives one message that must be exactly size bytes with at most maxFds descriptors. The
// descriptors that arrived are in fds (close-on-exec) whatever the result, so none can leak; a
// message of another size or with too many descriptors is kBroken.
Received ReceiveWithFds(int socket, void* data, std::size_t size, std::size_t maxFds, std::vector<UniqueFd>& fds);

}  // namespace gp::thumbhost
