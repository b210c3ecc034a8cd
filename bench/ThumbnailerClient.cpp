// A file manager's side of org.freedesktop.thumbnails.Thumbnailer1, for thumbnailer-service.sh:
// the same requests to whichever service holds the name on the session bus (ours or tumbler).
//   glimmerpane-thumbnailer-client batch FLAVOUR URI_FILE
//     queues every URI of the file in one request; prints the seconds to Finished and how many
//     were Ready and failed.
//   glimmerpane-thumbnailer-client foreground FLAVOUR BACKGROUND_URI_FILE URI
//     queues the background batch, waits until its first Ready, then queues URI in the
//     foreground; prints the milliseconds from that call to its Ready, then dequeues the batch.
//   glimmerpane-thumbnailer-client flood FLAVOUR COUNT PER URI
//     makes COUNT requests of PER copies of URI (at most 16 unfinished at once) and prints the
//     service's resident memory at the start and after every tenth of them.
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Filled by the two signal handlers and read by main. The handlers run inside main's
// g_main_context_iteration calls, on the same thread, so no field needs a lock.
struct State {
  bool serviceGone = false;  // the service left the bus (it crashed)
  // Counts Finished signals whatever their handle; the flood mode compares it with the number of
  // requests it has made.
  std::size_t finished = 0;
  std::uint32_t batch = 0, foreground = 0;
  // URIs of the batch, not signals: one Ready that lists 3 URIs adds 3.
  std::size_t ready = 0, failed = 0;
  bool batchFinished = false, foregroundReady = false;
  Clock::time_point foregroundReadyAt;
};

// Receives every signal of the interface, including those for other clients' requests, so the
// handle in the first argument decides what is counted for the batch or the foreground request.
void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* params,
              gpointer data) {
  auto* state = static_cast<State*>(data);
  guint32 handle = 0;
  g_variant_get_child(params, 0, "u", &handle);
  const std::string signal = name;
  if (signal == "Finished") ++state->finished;
  if (signal == "Finished" && handle == state->batch) state->batchFinished = true;
  // Ready and Error both carry their URIs as the second argument. The other signals have to leave
  // here, before that argument is read.
  if (signal != "Ready" && signal != "Error") return;
  GVariant* uris = g_variant_get_child_value(params, 1);
  const std::size_t count = g_variant_n_children(uris);
  g_variant_unref(uris);
  // The time is taken at the first Ready for the handle; a later one must not move it.
  if (handle == state->foreground && signal == "Ready" && !state->foregroundReady) {
    state->foregroundReady = true;
    state->foregroundReadyAt = Clock::now();
  }
  if (handle == state->batch) (signal == "Ready" ? state->ready : state->failed) += count;
}

// NameOwnerChanged carries the name, its old owner and its new one. An empty new owner means that
// nobody holds the name any more, while a service just starting shows up with a non-empty one. The
// string is borrowed from params and is not freed.
void OnOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                    gpointer data) {
  const gchar* newOwner = nullptr;
  g_variant_get_child(params, 2, "&s", &newOwner);
  if (newOwner != nullptr && newOwner[0] == '\0') static_cast<State*>(data)->serviceGone = true;
}

// Sends one request and blocks for its handle; 0 stands for failure. The wait does not dispatch
// signals, so a Ready that overtakes the reply stays pending until the caller has stored the
// handle and iterates the context.
std::uint32_t Queue(GDBusConnection* bus, const std::vector<std::string>& uris, const char* flavour,
                    const char* scheduler) {
  GVariantBuilder urisBuilder, mimeBuilder;
  g_variant_builder_init(&urisBuilder, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&mimeBuilder, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) {
    g_variant_builder_add(&urisBuilder, "s", uri.c_str());
    // The type as GIO names it from the file's name, as a file manager sends it.
    gchar* type = g_content_type_guess(uri.c_str(), nullptr, 0, nullptr);
    // The two arrays are matched by position, so a URI without a known MIME type still adds an
    // entry; leaving it out would shift the types of the URIs after it.
    gchar* mime = g_content_type_get_mime_type(type);
    g_variant_builder_add(&mimeBuilder, "s", mime != nullptr ? mime : "");
    g_free(mime);
    g_free(type);
  }
  GError* error = nullptr;
  // g_variant_new ends both builders and the call takes over the floating tuple, so neither needs
  // freeing here, even when the call fails.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.thumbnails.Thumbnailer1", "/org/freedesktop/thumbnails/Thumbnailer1",
      "org.freedesktop.thumbnails.Thumbnailer1", "Queue",
      g_variant_new("(asasssu)", &urisBuilder, &mimeBuilder, flavour, scheduler, 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "Queue: %s\n", error->message);
    g_error_free(error);
    return 0;
  }
  guint32 handle = 0;
  g_variant_get(reply, "(u)", &handle);
  g_variant_unref(reply);
  return handle;
}

// Blank lines are dropped, since each line becomes a URI in the request. A file that cannot be
// opened gives an empty list, not an error.
std::vector<std::string> Lines(const char* path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// Exits with 2 for missing arguments, and with 1 when there is no session bus, a checked request
// fails or the service is seen to die while a batch or foreground result is awaited.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s batch FLAVOUR URI_FILE | foreground FLAVOUR BACKGROUND_URI_FILE URI\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 1;
  State state;
  // Subscribed before the first Queue, or the signals of a quick request could be missed. Neither
  // sender nor object path is filtered, so it works with whichever service answers.
  g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.thumbnails.Thumbnailer1", nullptr, nullptr, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, &state, nullptr);
  // The sixth argument matches the signal's first one, so changes of other bus names do not reach
  // OnOwnerChanged.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                     "/org/freedesktop/DBus", "org.freedesktop.thumbnails.Thumbnailer1",
                                     G_DBUS_SIGNAL_FLAGS_NONE, OnOwnerChanged, &state, nullptr);
  GMainContext* context = g_main_context_default();
  if (mode == "flood" && argc >= 6) {
    const long count = std::atol(argv[3]), per = std::atol(argv[4]);
    const std::vector<std::string> uris(static_cast<std::size_t>(per), argv[5]);
    // The bus itself is asked which process owns the name. If that fails pid stays 0, no such
    // status file exists and rss gives "?".
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", "org.freedesktop.thumbnails.Thumbnailer1"),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    guint32 pid = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
    }
    // Returns the rest of the VmRSS line as the kernel writes it, unit included.
    const auto rss = [pid] {
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
      return std::string("?");
    };
    std::printf("start: %s\n", rss().c_str());
    // Before each request the loop waits while 16 are unfinished: at i = 16 with none finished, 16
    // - 0 >= 16 holds until one Finished arrives.
    for (long i = 0; i < count; ++i) {
      while (static_cast<std::size_t>(i) - state.finished >= 16) g_main_context_iteration(context, TRUE);
      if (Queue(bus, uris, argv[2], "default") == 0) return 1;
      // The step is a tenth of count, rounded down but at least 1: 200 reads every 20 requests, 25
      // every 2 and 7 after each. Each reading first waits for everything queued so far, so that
      // pending work does not count as memory kept.
      if ((i + 1) % (count / 10 > 0 ? count / 10 : 1) == 0) {
        while (state.finished < static_cast<std::size_t>(i + 1)) g_main_context_iteration(context, TRUE);
        std::printf("%ld requests (%ld URIs): %s\n", i + 1, (i + 1) * per, rss().c_str());
        std::fflush(stdout);
      }
    }
    return 0;
  }
  const std::vector<std::string> uris = Lines(argv[3]);
  // Taken before Queue, so the seconds include the call's own round trip.
  const auto start = Clock::now();
  state.batch = Queue(bus, uris, argv[2], mode == "batch" ? "default" : "background");
  if (state.batch == 0) return 1;
  // Each iteration blocks until something arrives, so the wait does not spin. The check for a lost
  // service is needed because a dead one sends no Finished.
  if (mode == "batch") {
    while (!state.batchFinished && !state.serviceGone) g_main_context_iteration(context, TRUE);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (state.serviceGone) {
      std::printf("the service died after %.2f s, %zu ready, %zu failed\n", seconds, state.ready, state.failed);
      return 1;
    }
    std::printf("%.2f s, %zu ready, %zu failed\n", seconds, state.ready, state.failed);
    return 0;
  }
  if (argc < 5) return 2;
  while (state.ready + state.failed == 0 && !state.serviceGone) g_main_context_iteration(context, TRUE);
  // The wait above also ends on an Error, so a batch whose first file cannot be rendered does not
  // hold up the measurement. The clock starts before the call and stops when OnSignal handles the
  // Ready.
  const auto asked = Clock::now();
  state.foreground = Queue(bus, {argv[4]}, argv[2], "foreground");
  while (!state.foregroundReady && !state.serviceGone) g_main_context_iteration(context, TRUE);
  if (state.serviceGone) {
    std::printf("the service died\n");
    return 1;
  }
  std::printf("%.1f ms (batch: %zu done when asked)\n",
              std::chrono::duration<double, std::milli>(state.foregroundReadyAt - asked).count(), state.ready);
  // Withdraws what is left of the background batch, so that the service does not go on working for
  // a client that has exited.
  g_dbus_connection_call_sync(bus, "org.freedesktop.thumbnails.Thumbnailer1",
                              "/org/freedesktop/thumbnails/Thumbnailer1", "org.freedesktop.thumbnails.Thumbnailer1",
                              "Dequeue", g_variant_new("(u)", state.batch), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                              nullptr, nullptr);
  return 0;
}
