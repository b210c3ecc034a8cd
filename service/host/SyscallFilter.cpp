#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "service/host/SyscallPolicy.h"

namespace gp::thumbhost {
namespace {

// The comparisons with a constant: libseccomp tests a 64-bit argument as two 32-bit halves, and a
// pid lies in the low one (the high one is 0 for the template and every real pid alike).
bool HoldsTemplatePid(const sock_filter& instruction) {
  return instruction.code == (BPF_JMP | BPF_JEQ | BPF_K) && instruction.k == static_cast<__u32>(kFilterTemplatePid);
}

std::vector<sock_filter> Instructions(std::span<const std::uint8_t> program) {
  if (program.size() % sizeof(sock_filter) != 0) return {};
  std::vector<sock_filter> instructions(program.size() / sizeof(sock_filter));
  if (!program.empty()) std::memcpy(instructions.data(), program.data(), program.size());
  return instructions;
}

}  // namespace

std::size_t TemplatePidSlots(std::span<const std::uint8_t> program) {
  std::size_t slots = 0;
  for (const sock_filter& instruction : Instructions(program)) slots += HoldsTemplatePid(instruction) ? 1 : 0;
  return slots;
}

std::vector<std::uint8_t> WithOwnPid(std::span<const std::uint8_t> program, pid_t ownPid, std::size_t slots) {
  std::vector<sock_filter> instructions = Instructions(program);
  if (instructions.empty() || ownPid <= 0) return {};
  std::size_t replaced = 0;
  for (sock_filter& instruction : instructions) {
    if (!HoldsTemplatePid(instruction)) continue;
    instruction.k = static_cast<__u32>(ownPid);
    ++replaced;
  }
  if (replaced != slots) return {};
  std::vector<std::uint8_t> patched(program.size());
  std::memcpy(patched.data(), instructions.data(), patched.size());
  return patched;
}

bool LoadSyscallPolicy(const std::vector<std::uint8_t>& compiled) {
  std::vector<sock_filter> instructions = Instructions(compiled);
  if (instructions.empty()) return false;
  const sock_fprog program{static_cast<unsigned short>(instructions.size()), instructions.data()};
  // TSYNC: should a thread exist (none should), it is filtered too or the load fails.
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

}  // namespace gp::thumbhost
