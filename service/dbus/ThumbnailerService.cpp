/*
 * Offers two D-Bus objects on the session bus and runs a GLib main loop for them, while worker
 * threads make the thumbnails. A Queue call passes through OnMethodCall and Queue into the
 * RequestQueue; a worker takes the job, runs MakeThumbnail and calls Finish, whose notification
 * schedules FlushEvents on the main loop, where the signals go out. One Service object is shared
 * with the callbacks and the workers, so the threads must be joined before it goes. Quit merely
 * ends the loop; the ordered shutdown follows in RunThumbnailerService.
 */
#include "service/dbus/ThumbnailerService.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "OurMimeTypes.h"
#include "service/ThumbnailService.h"
#include "service/dbus/CacheMaintenance.h"
#include "service/dbus/RequestQueue.h"
#include "service/dbus/ThumbnailJob.h"

#ifndef GP_MIME_TYPES
#error "GP_MIME_TYPES is set by the build from glimmerpane.thumbnailer (separated by commas)"
#endif

namespace gp::dbus {
namespace {

constexpr char kThumbnailerName[] = "org.freedesktop.thumbnails.Thumbnailer1";
constexpr char kThumbnailerPath[] = "/org/freedesktop/thumbnails/Thumbnailer1";
constexpr char kCacheName[] = "org.freedesktop.thumbnails.Cache1";
constexpr char kCachePath[] = "/org/freedesktop/thumbnails/Cache1";

// GDBus checks incoming calls against this description before OnMethodCall sees them. The format
// strings given to g_variant_get and g_variant_new further down must match these types, so change
// both together.
constexpr char kInterfaces[] = R"(<node>
  <interface name="org.freedesktop.thumbnails.Thumbnailer1">
    <method name="Queue">
      <arg type="as" name="uris" direction="in"/>
      <arg type="as" name="mime_types" direction="in"/>
      <arg type="s" name="flavor" direction="in"/>
      <arg type="s" name="scheduler" direction="in"/>
      <arg type="u" name="handle_to_unqueue" direction="in"/>
      <arg type="u" name="handle" direction="out"/>
    </method>
    <method name="Dequeue"><arg type="u" name="handle" direction="in"/></method>
    <method name="GetSupported">
      <arg type="as" name="uri_schemes" direction="out"/>
      <arg type="as" name="mime_types" direction="out"/>
    </method>
    <method name="GetSchedulers"><arg type="as" name="schedulers" direction="out"/></method>
    <method name="GetFlavors"><arg type="as" name="flavors" direction="out"/></method>
    <signal name="Started"><arg type="u" name="handle"/></signal>
    <signal name="Finished"><arg type="u" name="handle"/></signal>
    <signal name="Ready"><arg type="u" name="handle"/><arg type="as" name="uris"/></signal>
    <signal name="Error">
      <arg type="u" name="handle"/><arg type="as" name="failed_uris"/>
      <arg type="i" name="error_code"/><arg type="s" name="message"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.thumbnails.Cache1">
    <method name="Move"><arg type="as" name="from_uris" direction="in"/><arg type="as" name="to_uris" direction="in"/></method>
    <method name="Copy"><arg type="as" name="from_uris" direction="in"/><arg type="as" name="to_uris" direction="in"/></method>
    <method name="Delete"><arg type="as" name="uris" direction="in"/></method>
    <method name="Cleanup"><arg type="as" name="base_uris" direction="in"/><arg type="u" name="since" direction="in"/></method>
  </interface>
</node>)";

constexpr char kInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr char kLimitsExceeded[] = "org.freedesktop.DBus.Error.LimitsExceeded";

// Counts the cores this process may run on, not those of the machine: bound to 2 of 8, it returns
// 2. If the mask can't be read, hardware_concurrency serves instead, which may return 0, hence the
// lower limit of 1.
int CoresAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// "&s" lends a pointer into the array, so each text is copied and the result stays valid after the
// caller releases the array.
std::vector<std::string> Strings(GVariant* array) {
  std::vector<std::string> out;
  out.reserve(g_variant_n_children(array));
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
  return out;
}

// Returns a floating reference, which the "@as" of g_variant_new takes over; a caller that passes
// it on this way must not release it. Naming the type up front lets an empty list work too.
GVariant* StringArray(const std::vector<std::string>& strings) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const std::string& text : strings) g_variant_builder_add(&builder, "s", text.c_str());
  return g_variant_builder_end(&builder);
}

std::vector<std::string> OurMimeTypes() {
  std::vector<std::string> types;
  const std::string listed = GP_MIME_TYPES;
  // Empty parts are skipped: "a/b,,c/d" gives end 3 and "a/b", then at 4 and end 4 with nothing to
  // add, then at 5 and end 8 with "c/d".
  for (std::size_t at = 0, end; at < listed.size(); at = end + 1) {
    end = listed.find(',', at);
    if (end == std::string::npos) end = listed.size();
    if (end > at) types.push_back(listed.substr(at, end - at));
  }
  return types;
}

// Workers touch only queue, which locks itself, and flushScheduled, which is atomic for that
// reason. The other fields have no lock and belong to the thread that runs the main loop.
struct Service {
  ServiceOptions options;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  RequestQueue queue;
  // True from the moment a flush is scheduled until it starts, so that a burst of finished jobs
  // adds one idle callback and not one each.
  std::atomic<bool> flushScheduled{false};
  std::map<std::string, guint> watches;  // senders with requests, watched for leaving the bus
  gint64 lastActivity = 0;               // monotonic microseconds
  // Tells a name that was held and then taken away from one that was never obtained, as GLib
  // reports both through OnNameLost.
  std::map<std::string, bool> namesHeld;
  bool stopping = false;  // the names are given back; no request is taken any more
  bool trimmed = false;   // the heap was trimmed since the queue last had work
  int exitCode = 0;

  void Touch() { lastActivity = g_get_monotonic_time(); }
  // Returns to the caller at once; the loop ends after the current callback, and
  // RunThumbnailerService then does the teardown and returns this code.
  void Quit(int code) {
    exitCode = code;
    g_main_loop_quit(loop);
  }
};

void OnSenderVanished(GDBusConnection*, const gchar* name, gpointer data) {
  auto* service = static_cast<Service*>(data);
  // Drops the queued files and unsent signals first; the watch has no further use, and removing it
  // lets a later request under the same name be watched anew.
  service->queue.DropSender(name);
  const auto it = service->watches.find(name);
  if (it != service->watches.end()) {
    g_bus_unwatch_name(it->second);
    service->watches.erase(it);
  }
}

void Watch(Service& service, const std::string& sender) {
  // One watch serves all requests of a sender. A second one would overwrite the stored id, and the
  // first could no longer be removed.
  if (service.watches.count(sender) != 0) return;
  // Called at once when the sender is already gone, so a client that left before its request
  // arrived leaves nothing queued either.
  service.watches[sender] = g_bus_watch_name_on_connection(service.bus, sender.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                           nullptr, OnSenderVanished, &service, nullptr);
}

// Sent to the one client that made the request, not broadcast. The floating parameters are
// consumed by the call, and a failed send is ignored.
void Emit(Service& service, const std::string& destination, const char* name, GVariant* parameters) {
  g_dbus_connection_emit_signal(service.bus, destination.c_str(), kThumbnailerPath, kThumbnailerName, name, parameters,
                                nullptr);
}

// Sends the signals owed, Ready and Error of one request coalesced while they come in a row.
gboolean FlushEvents(gpointer data) {
  auto* service = static_cast<Service*>(data);
  // Cleared before the events are taken: an event pushed after TakeEvents then schedules another
  // flush. Cleared afterwards, the flag could swallow that notification and leave the event
  // waiting.
  service->flushScheduled.store(false);
  const std::vector<Event> events = service->queue.TakeEvents();
  std::vector<std::string> batch;
  // Points at the first event of the current batch, inside events, which is const and so can't
  // move it; handle, code and message are read from there when the batch is sent.
  const Event* batchOf = nullptr;
  const auto flush = [&] {
    if (batchOf == nullptr) return;
    if (batchOf->kind == Event::Kind::kReady) {
      Emit(*service, batchOf->destination, "Ready", g_variant_new("(u@as)", batchOf->handle, StringArray(batch)));
    } else {
      Emit(*service, batchOf->destination, "Error",
           g_variant_new("(u@asis)", batchOf->handle, StringArray(batch), static_cast<gint32>(batchOf->code),
                         batchOf->message.c_str()));
    }
    batch.clear();
    batchOf = nullptr;
  };
  std::vector<std::string> finishedSenders;
  for (const Event& event : events) {
    // Errors join only with equal code and message, since one signal carries a single pair for all
    // its URIs. Ready a, Ready b, Error c of one handle become Ready [a, b] and Error [c].
    const bool joins =
        batchOf != nullptr && event.kind == batchOf->kind && event.handle == batchOf->handle &&
        (event.kind == Event::Kind::kReady || (event.code == batchOf->code && event.message == batchOf->message));
    // Started and Finished never join, so the batch before them is always sent first and a client
    // gets its last Ready or Error ahead of Finished.
    if (!joins) flush();
    switch (event.kind) {
      case Event::Kind::kStarted:
        Emit(*service, event.destination, "Started", g_variant_new("(u)", event.handle));
        break;
      case Event::Kind::kFinished:
        Emit(*service, event.destination, "Finished", g_variant_new("(u)", event.handle));
        finishedSenders.push_back(event.destination);
        break;
      default:
        batchOf = &event;
        batch.push_back(event.uri);
        break;
    }
  }
  // The list may end in the middle of a request, with a batch still open.
  flush();
  // A sender may have other requests under way, so its watch goes only when the queue holds none.
  // It may also have no watch, when its request failed on the flavour or it has left the bus.
  for (const std::string& sender : finishedSenders) {
    const auto it = service->watches.find(sender);
    if (it != service->watches.end() && !service->queue.HasRequestsOf(sender)) {
      g_bus_unwatch_name(it->second);
      service->watches.erase(it);
    }
  }
  // Counts as activity, so the idle time runs from the last signals sent and not from the last
  // call received.
  service->Touch();
  return G_SOURCE_REMOVE;
}

// Every path answers the invocation exactly once, since the answering call also gives up the
// reference to it. The arguments are checked before the queue is touched, so a malformed call
// doesn't dequeue the older request.
void Queue(Service& service, GDBusMethodInvocation* invocation, GVariant* parameters, const std::string& sender) {
  if (service.stopping) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NoServer",
                                               "the thumbnail service is ending; ask again");
    return;
  }
  GVariant* urisValue = nullptr;
  GVariant* mimeValue = nullptr;
  const gchar* flavourName = nullptr;
  const gchar* schedulerName = nullptr;
  guint32 unqueue = 0;
  // "@as" yields references that must be released on each path below, while "&s" borrows from
  // parameters, which outlives this call.
  g_variant_get(parameters, "(@as@as&s&su)", &urisValue, &mimeValue, &flavourName, &schedulerName, &unqueue);
  const std::size_t count = g_variant_n_children(urisValue);
  // Just the number of MIME types is used, to check that the arrays match; the types themselves
  // play no part in making the thumbnail.
  const std::size_t mimeCount = g_variant_n_children(mimeValue);
  g_variant_unref(mimeValue);
  const std::optional<Scheduler> scheduler = SchedulerNamed(schedulerName);
  if (count != mimeCount) {
    g_variant_unref(urisValue);
    g_dbus_method_invocation_return_dbus_error(invocation, kInvalidArgs,
                                               "uris and mime_types must be arrays of the same length");
    return;
  }
  if (!scheduler) {
    g_variant_unref(urisValue);
    g_dbus_method_invocation_return_dbus_error(invocation, kInvalidArgs,
                                               "unknown scheduler (default, foreground or background)");
    return;
  }
  // Checked here as well as in Add, so that an oversized request is refused before its strings are
  // copied.
  if (count > kMaxUrisPerRequest) {
    g_variant_unref(urisValue);
    g_dbus_method_invocation_return_dbus_error(invocation, kLimitsExceeded, "too many URIs in one request");
    return;
  }
  std::vector<std::string> uris = Strings(urisValue);
  g_variant_unref(urisValue);
  // Comes before Add, so that the files the old request gives up make room for the new ones within
  // the queue's bounds.
  if (unqueue != 0) service.queue.Dequeue(sender, unqueue);
  const std::optional<thumbcache::Flavour> flavour = thumbcache::FlavourNamed(flavourName);
  std::uint32_t handle = 0;
  // An unknown flavour isn't a D-Bus error: the client gets a handle, and the failure follows as
  // an Error signal for that handle.
  if (!flavour) {
    handle = service.queue.AddFailed(sender, std::move(uris), ErrorCode::kUnsupportedFlavor,
                                     "Unsupported thumbnail flavor requested");
  } else if (service.queue.Add(sender, std::move(uris), *flavour, *scheduler, handle) != RequestQueue::Refusal::kNone) {
    g_dbus_method_invocation_return_dbus_error(invocation, kLimitsExceeded,
                                               "the thumbnail queue is full; try again later");
    return;
  } else {
    // Add may already have scheduled a flush, but it runs on this same thread after this call
    // returns, so it finds the watch in place.
    Watch(service, sender);
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", handle));
}

// Serves both objects, which share one vtable; the interface name picks the group of methods. It
// runs on the main loop's thread, so calls are handled one after another.
void OnMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* service = static_cast<Service*>(data);
  service->Touch();
  const std::string name = method;
  // GDBus gives no sender on connections without a message bus, and building a string from null is
  // undefined.
  const std::string from = sender != nullptr ? sender : "";
  if (std::string(interface) == kThumbnailerName) {
    if (name == "Queue") return Queue(*service, invocation, parameters, from);
    if (name == "Dequeue") {
      guint32 handle = 0;
      g_variant_get(parameters, "(u)", &handle);
      service->queue.Dequeue(from, handle);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (name == "GetSupported") {
      static const std::vector<std::string> types = OurMimeTypes();
      // The two arrays are read in pairs, so "file" is repeated once for each type: three types
      // give three schemes.
      const std::vector<std::string> schemes(types.size(), "file");
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@as@as)", StringArray(schemes), StringArray(types)));
      return;
    }
    if (name == "GetSchedulers") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@as)", StringArray({"default", "foreground", "background"})));
      return;
    }
    if (name == "GetFlavors") {
      std::vector<std::string> flavours;
      for (const thumbcache::Flavour flavour : thumbcache::kFlavours)
        flavours.emplace_back(thumbcache::FlavourFolder(flavour));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@as)", StringArray(flavours)));
      return;
    }
  } else if (name == "Move" || name == "Copy") {
    GVariant* from_ = nullptr;
    GVariant* to = nullptr;
    g_variant_get(parameters, "(@as@as)", &from_, &to);
    const std::vector<std::string> fromUris = Strings(from_), toUris = Strings(to);
    g_variant_unref(from_);
    g_variant_unref(to);
    if (fromUris.size() != toUris.size()) {
      g_dbus_method_invocation_return_dbus_error(invocation, kInvalidArgs,
                                                 "from_uris and to_uris must be arrays of the same length");
      return;
    }
    // Move and Copy differ only in the last argument, which is true for Copy and keeps the
    // source's entries. The reply goes out after the work, so the client may rely on the entries
    // being in place.
    MoveEntries(fromUris, toUris, name == "Copy");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  } else if (name == "Delete") {
    GVariant* uris = nullptr;
    g_variant_get(parameters, "(@as)", &uris);
    DeleteEntries(Strings(uris));
    g_variant_unref(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  } else if (name == "Cleanup") {
    GVariant* uris = nullptr;
    guint32 since = 0;
    g_variant_get(parameters, "(@asu)", &uris, &since);
    // Strings makes its own copy, so the array could be released at any point after this call's
    // argument is built.
    CleanupEntries(Strings(uris), since);
    g_variant_unref(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
}

void OnNameAcquired(GDBusConnection*, const gchar* name, gpointer data) {
  static_cast<Service*>(data)->namesHeld[name] = true;
}

void OnNameLost(GDBusConnection*, const gchar* name, gpointer data) {
  auto* service = static_cast<Service*>(data);
  // Indexing a name never acquired inserts false, which leads on to the messages for a name that
  // could not be had.
  if (service->namesHeld[name]) {
    // Replaced by another service (started with --replace): it serves from now on.
    service->Quit(0);
    return;
  }
  if (service->options.replace) {
    std::fprintf(stderr,
                 "glimmerpane-thumbnailer: %s is held by a thumbnail service that does not let itself be replaced; "
                 "stop it first (tumbler: systemctl --user stop tumblerd)\n",
                 name);
  } else {
    std::fprintf(stderr,
                 "glimmerpane-thumbnailer: %s is held by another thumbnail service; start with --replace to take "
                 "its place\n",
                 name);
  }
  // One name refused is enough to end the service, even if the other was acquired, so the two are
  // never served by halves.
  service->Quit(1);
}

// The service's threads share few malloc arenas, and a fixed mmap threshold gives every buffer
// of a picture (its pixels, its PNG) straight back to the system when it is freed: with an arena
// per worker thread and glibc's threshold rising after the first such buffer, every thread kept
// a few hundred KiB of freed buffers for the service's life.
void LimitAllocatorCaches() {
  ::mallopt(M_ARENA_MAX, 2);
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
}

gboolean CheckIdle(gpointer data) {
  auto* service = static_cast<Service*>(data);
  // The factor turns milliseconds into the microseconds of the monotonic clock: a count of 60,000,
  // one minute, becomes 60,000,000.
  const gint64 idleMicros = static_cast<gint64>(service->options.idleExit.count()) * 1000;
  // Work in progress keeps moving the idle period's start, so a single long render can't run into
  // the timeout. Clearing trimmed asks for a new trim once this work is over.
  if (!service->queue.Idle()) {
    service->Touch();
    service->trimmed = false;
  } else if (!service->trimmed) {
    // A batch has ended: what its requests freed goes back before the service waits.
    ::malloc_trim(0);
    service->trimmed = true;
  } else if (g_get_monotonic_time() - service->lastActivity >= idleMicros) {
    // Reached on the second idle tick at the earliest, because the first one trims; even a timeout
    // of 0 therefore lets one tick pass.
    service->Quit(0);
  }
  return G_SOURCE_CONTINUE;
}

void OnBusClosed(GDBusConnection*, gboolean, GError*, gpointer data) { static_cast<Service*>(data)->Quit(0); }

gboolean OnTerminate(gpointer data) {
  static_cast<Service*>(data)->Quit(0);
  // Keeps the source attached, so that its id is still valid when RunThumbnailerService removes it
  // after the loop.
  return G_SOURCE_CONTINUE;
}

}  // namespace

int RunThumbnailerService(const ServiceOptions& options) {
  // Must precede the worker threads, since the arena limit governs the arenas glibc creates as
  // threads begin to allocate.
  LimitAllocatorCaches();
  Service service;
  service.options = options;
  GError* error = nullptr;
  service.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (service.bus == nullptr) {
    std::fprintf(stderr, "glimmerpane-thumbnailer: no session bus: %s\n", error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return 1;
  }
  // The bus going away ends the service in order (its workers joined), not by GLib's exit().
  g_dbus_connection_set_exit_on_close(service.bus, FALSE);
  service.loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(service.bus, "closed", G_CALLBACK(OnBusClosed), &service);
  // Called from workers as well as from the main loop. g_idle_add may be used from any thread, and
  // exchange lets just the first caller since the last flush add the callback.
  service.queue.SetEventsWaiting([&service] {
    if (!service.flushScheduled.exchange(true)) g_idle_add(FlushEvents, &service);
  });

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  static const GDBusInterfaceVTable vtable = {OnMethodCall, nullptr, nullptr, {}};
  // The objects are registered before the names are requested, so a client that sees a name appear
  // finds its object ready to answer.
  const guint thumbnailerObject = g_dbus_connection_register_object(
      service.bus, kThumbnailerPath, g_dbus_node_info_lookup_interface(node, kThumbnailerName), &vtable, &service,
      nullptr, nullptr);
  const guint cacheObject =
      g_dbus_connection_register_object(service.bus, kCachePath, g_dbus_node_info_lookup_interface(node, kCacheName),
                                        &vtable, &service, nullptr, nullptr);

  // DO_NOT_QUEUE reports a name already held as lost at once, instead of waiting for its holder to
  // leave. ALLOW_REPLACEMENT lets a later service started with --replace take over from this one.
  const auto flags =
      static_cast<GBusNameOwnerFlags>(G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT | G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE |
                                      (options.replace ? G_BUS_NAME_OWNER_FLAGS_REPLACE : 0));
  const guint thumbnailerName =
      g_bus_own_name_on_connection(service.bus, kThumbnailerName, flags, OnNameAcquired, OnNameLost, &service, nullptr);
  const guint cacheName =
      g_bus_own_name_on_connection(service.bus, kCacheName, flags, OnNameAcquired, OnNameLost, &service, nullptr);

  StartThumbnailHost();
  // An option of 0 or less means one worker per available core. With 4, the loop below starts 5
  // threads: 0 to 3 take any work, and number 4 takes foreground requests.
  const int workerCount = options.workers > 0 ? options.workers : CoresAvailable();
  std::vector<std::thread> workers;
  // One request per core, and one more kept for foreground requests alone (it waits while the
  // others render), so that a visible icon never waits for a batch's file in flight.
  for (int i = 0; i <= workerCount; ++i) {
    const bool foregroundOnly = i == workerCount;
    workers.emplace_back([&service, foregroundOnly] {
      // Take blocks while there is nothing to do and returns nullopt after Stop, which ends the
      // thread. Each job taken must reach Finish, or its request would stay in flight and the
      // service would never be idle.
      while (const std::optional<Job> job = service.queue.Take(foregroundOnly))
        service.queue.Finish(*job, MakeThumbnail(*job));
    });
  }

  // lastActivity starts at 0, which the monotonic clock has long passed; without this the service
  // could seem idle for longer than its limit on the first ticks.
  service.Touch();
  const guint idleTimer = g_timeout_add(200, CheckIdle, &service);
  // GLib delivers the signal as a main loop callback and not inside a signal handler, so
  // OnTerminate may call Quit freely.
  const guint term = g_unix_signal_add(SIGTERM, OnTerminate, &service);
  const guint interrupt = g_unix_signal_add(SIGINT, OnTerminate, &service);
  g_main_loop_run(service.loop);

  g_source_remove(idleTimer);
  g_source_remove(term);
  g_source_remove(interrupt);
  // The names go first; a call routed to us before the bus took them back is still answered
  // (a new request with an error, as no worker will serve it) rather than with "no such object".
  service.stopping = true;
  g_bus_unown_name(thumbnailerName);
  g_bus_unown_name(cacheName);
  g_dbus_connection_flush_sync(service.bus, nullptr, nullptr);
  // Runs the context for 200 ms so that late calls are answered and signals already owed are sent,
  // with a 5 ms sleep whenever nothing is pending.
  for (const gint64 until = g_get_monotonic_time() + 200'000; g_get_monotonic_time() < until;) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  // The work in flight is given up (not recorded as failures); the workers end.
  service.queue.Stop();
  // Follows Stop, so that a worker whose render is given up finds the queue stopped and doesn't
  // take another job.
  CancelThumbnailRequests(true);
  // The threads hold a reference to the local service object, so none may outlive this function.
  for (std::thread& worker : workers) worker.join();
  for (const auto& [sender, watch] : service.watches) g_bus_unwatch_name(watch);
  // Done after the join because notify_ is read without the queue's lock; a worker still in Finish
  // could otherwise call it while it is being replaced.
  service.queue.SetEventsWaiting(nullptr);
  g_dbus_connection_unregister_object(service.bus, thumbnailerObject);
  g_dbus_connection_unregister_object(service.bus, cacheObject);
  g_dbus_connection_flush_sync(service.bus, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // Idle callbacks still attached point at this service; they are dropped with the context's end.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {}
  g_main_loop_unref(service.loop);
  g_object_unref(service.bus);
  return service.exitCode;
}

}  // namespace gp::dbus
