// glimmerpane-thumbnailer: the desktop's thumbnail service on the session bus, serving
// org.freedesktop.thumbnails.Thumbnailer1 and org.freedesktop.thumbnails.Cache1 as file managers
// (Thunar, elementary Files, Ristretto) expect of tumbler, with every decode in our confined host.
#pragma once

#include <chrono>

namespace gp::dbus {

// Started by the bus for a client, the service ends once it has had nothing to do this long.
inline constexpr std::chrono::milliseconds kIdleExit = std::chrono::seconds(60);

struct ServiceOptions {
  bool replace = false;  // take the names from the service that holds them
  std::chrono::milliseconds idleExit = kIdleExit;
  int workers = 0;  // requests at once; 0: one per core this process may run on
};

// Serves until idle, replaced, or SIGTERM/SIGINT. 0 on an orderly end; 1 when the bus cannot be
// reached or another service holds the names (without replace).
int RunThumbnailerService(const ServiceOptions& options);

}  // namespace gp::dbus
