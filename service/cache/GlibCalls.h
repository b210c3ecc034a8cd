// The GLib calls the cache and the thumbnailer search make, loaded on first use. GLib (and the
// PCRE2 it pulls in) cost every process about 0.4 ms to load and start, and a request without
// the cache that one of our providers takes never makes one of these calls.
#pragma once

#include <glib.h>

namespace gp::thumbcache {

struct GlibCalls {
  decltype(&g_free) free = nullptr;
  decltype(&g_strfreev) strfreev = nullptr;
  decltype(&g_filename_to_uri) filenameToUri = nullptr;
  decltype(&g_compute_checksum_for_string) checksumForString = nullptr;
  decltype(&g_shell_parse_argv) shellParseArgv = nullptr;
  decltype(&g_key_file_new) keyFileNew = nullptr;
  decltype(&g_key_file_free) keyFileFree = nullptr;
  decltype(&g_key_file_load_from_file) keyFileLoadFromFile = nullptr;
  decltype(&g_key_file_get_string) keyFileGetString = nullptr;
  decltype(&g_key_file_get_string_list) keyFileGetStringList = nullptr;
};

// Null when GLib cannot be loaded or lacks one of the calls. Loaded once, kept for the process.
const GlibCalls* LoadGlibCalls();

}  // namespace gp::thumbcache
