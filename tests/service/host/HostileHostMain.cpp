// glimmerpane-thumbhost-test: the thumbnail host with the test-only providers. With
// GP_TEST_HOST_SPIN_ON_USR1=1, SIGUSR1 makes it spin for ever, as a host that stopped answering
// without being stopped would.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "service/host/HostServer.h"
#include "tests/service/host/HostileProviders.h"

namespace {

[[noreturn]] void SpinForEver(int) {
  volatile unsigned long turns = 0;
  for (;;) turns = turns + 1;
}

}  // namespace

int main() {
  if (const char* spin = std::getenv("GP_TEST_HOST_SPIN_ON_USR1"); spin != nullptr && std::strcmp(spin, "1") == 0)
    std::signal(SIGUSR1, SpinForEver);
  return gp::thumbhost::RunHost(&gp::test::RenderForTest);
}
