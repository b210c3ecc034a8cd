// glimmerpane-thumbhost-test: the thumbnail host with the test-only providers. With
// GP_TEST_HOST_SPIN_ON_USR1=1, SIGUSR1 makes it spin for ever, as a host that stopped answering
// without being stopped would. With GP_TEST_HOST_PAUSE_ON_USR2=MS, SIGUSR2 makes it sleep MS
// milliseconds, as a host busy with other requests would, while requests pile up.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "service/host/HostServer.h"
#include "tests/service/host/HostileProviders.h"

namespace {

[[noreturn]] void SpinForEver(int) {
  volatile unsigned long turns = 0;
  for (;;) turns = turns + 1;
}

timespec pauseFor{};

void Pause(int) { ::nanosleep(&pauseFor, nullptr); }

}  // namespace

int main() {
  if (const char* ms = std::getenv("GP_TEST_HOST_PAUSE_ON_USR2"); ms != nullptr) {
    const long milliseconds = std::atol(ms);
    pauseFor = {milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    std::signal(SIGUSR2, Pause);
  }
  if (const char* spin = std::getenv("GP_TEST_HOST_SPIN_ON_USR1"); spin != nullptr && std::strcmp(spin, "1") == 0)
    std::signal(SIGUSR1, SpinForEver);
  return gp::thumbhost::RunHost(&gp::test::RenderForTest);
}
