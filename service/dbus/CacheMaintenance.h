// org.freedesktop.thumbnails.Cache1 on the shared cache: a file manager that moves, copies or
// deletes files keeps or drops their entries, and cleans up after files gone. Every folder of the
// cache is opened beneath its root without following links; entries of other programs are moved
// and deleted with ours (the keys that name the file are rewritten, the picture kept byte for byte).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gp::dbus {

// Entries of from[i] become entries of to[i] (a folder's: those of every file below it).
void MoveEntries(const std::vector<std::string>& from, const std::vector<std::string>& to, bool keepSource);
// Entries of uris; for a URI without an entry whose name has no extension (a folder, as a rule),
// those of every file below it.
void DeleteEntries(const std::vector<std::string>& uris);
// Drops the entries of files that no longer exist, under base_uris (all when empty), among
// entries last written at or before since (seconds since the epoch; 0: all).
void CleanupEntries(const std::vector<std::string>& baseUris, std::uint32_t since);

}  // namespace gp::dbus
