// One file of a request: its URI checked, its thumbnail made through the shell's request path
// (the cache, else the confined host, else an installed thumbnailer) and its entry in the shared
// cache for the flavour asked, as glimmerpane-thumb writes it. Ready only once that entry is in
// place.
#pragma once

#include <optional>
#include <string>

#include "service/dbus/RequestQueue.h"

namespace gp::dbus {

// The local path of a file:// URI (localhost or no host), or nullopt with why in reason: another
// scheme, a bad escape, an escaped NUL or slash.
std::optional<std::string> PathOfFileUri(const std::string& uri, std::string& reason);

JobResult MakeThumbnail(const Job& job);

}  // namespace gp::dbus
