/*
 * Gives a test its own D-Bus session bus and a client that talks to the thumbnailer on it. The bus
 * side writes a configuration, starts dbus-daemon and reads the address it prints, which the
 * client then connects to. The client owns a main context, and signals reach its list only while
 * that context is iterated, which happens during waits and on closing. Calls block without
 * collecting signals, so a test has to wait before it looks at the list. The query methods then
 * filter that list by request handle.
 */
#include "tests/service/dbus/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

// POSIX leaves it to the program to declare this variable; it hands the test's environment to the
// daemon.
extern char** environ;

namespace gp::test {

// Returns once the daemon has printed its address, so the bus is ready to be connected to. If the
// pipe or the start fails, it returns early and address_ stays unset.
PrivateBus::PrivateBus(const std::filesystem::path& folder) : folder_(folder) {
  std::filesystem::create_directories(folder_ / "services");
  // Only the services the test writes: no <standard_session_servicedirs/>, so the machine's
  // installed tumbler (or ours) is never started on this bus.
  std::ofstream(folder_ / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth><servicedir>"
      << (folder_ / "services").string()
      << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  int out[2];
  // Close-on-exec keeps both original ends out of the daemon; the copy that dup2 makes on its
  // standard output does not inherit the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Needs a name of its own, because argv points into the string until the spawn call is over.
  const std::string config = "--config-file=" + (folder_ / "bus.conf").string();
  // Without --nofork the daemon would move to another process, and pid_ would no longer be the one
  // to stop. The address goes to descriptor 1, which is the pipe.
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config.c_str()), const_cast<char*>("--nofork"),
                  const_cast<char*>("--print-address=1"), nullptr};
  const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawnp returns the error number itself; pid_ is then set to -1 so that the destructor
  // signals nobody.
  if (spawned != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  char buffer[512];
  std::string line;
  // One read may bring only part of the line, so it goes on until the newline. Closing our copy of
  // the write end beforehand lets read return 0 if the daemon dies early, where it would otherwise
  // wait forever.
  for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    line.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  address_ = line.substr(0, line.find('\n'));
}

PrivateBus::~PrivateBus() {
  // kill treats 0 and -1 as whole groups of processes, so it must not be reached without a real
  // child. Waiting afterwards keeps the daemon from remaining as a zombie.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void PrivateBus::Activate(const std::string& name, const std::string& command) const {
  // The stream is a temporary, so the file is complete and closed at the end of this statement,
  // before the test can ask for the service.
  std::ofstream(folder_ / "services" / (name + ".service"))
      << "[D-BUS Service]\nName=" << name << "\nExec=" << command << "\n";
  // The bus reads its service folder again on the next activation it is asked for.
}

BusClient::BusClient(const std::string& address, std::function<std::string(const std::string&)> entryOf)
    : context_(g_main_context_new()), entryOf_(std::move(entryOf)) {
  // GDBus delivers a subscription's signals to the context that is the thread's default at the
  // time of subscribing, so the push has to come first.
  g_main_context_push_thread_default(context_);
  // A failed connection leaves a null pointer, which Call, Close and UniqueName each check for.
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (connection_ != nullptr) {
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // The null sender and member let in every signal of this interface at this path. The object is
    // passed as a bare pointer, so it has to stay at its address until Close has unsubscribed it.
    subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, "org.freedesktop.thumbnails.Thumbnailer1",
                                                       nullptr, "/org/freedesktop/thumbnails/Thumbnailer1", nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
  }
  g_main_context_pop_thread_default(context_);
}

BusClient::~BusClient() {
  Close();
  g_main_context_unref(context_);
}

// Can be called by a test and again by the destructor, since the null pointer ends the second
// call. The loop at the end works off what is still queued on the context before it is released.
void BusClient::Close() {
  if (connection_ == nullptr) return;
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  connection_ = nullptr;
  while (g_main_context_iteration(context_, FALSE)) {}
}

void BusClient::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                         GVariant* params, gpointer data) {
  auto* self = static_cast<BusClient*>(data);
  Signal signal;
  signal.name = name;
  if (signal.name == "Ready" || signal.name == "Error") {
    GVariant* uris = g_variant_get_child_value(params, 1);
    GVariantIter iter;
    g_variant_iter_init(&iter, uris);
    // The "&s" format lends a pointer into the message without copying, so each text is copied
    // into a string while the message is alive.
    const gchar* uri = nullptr;
    while (g_variant_iter_next(&iter, "&s", &uri)) signal.uris.emplace_back(uri);
    g_variant_unref(uris);
    g_variant_get_child(params, 0, "u", &signal.handle);
    if (signal.name == "Error") {
      const gchar* message = nullptr;
      g_variant_get_child(params, 2, "i", &signal.code);
      g_variant_get_child(params, 3, "&s", &message);
      signal.message = message;
    } else if (self->entryOf_) {
      // Checked while the signal is being handled, so it tells whether the entries existed by
      // then, not at the end of the test. One missing entry makes it false for the whole signal.
      signal.entriesInPlace = true;
      for (const std::string& each : signal.uris)
        signal.entriesInPlace = signal.entriesInPlace && std::filesystem::exists(self->entryOf_(each));
    }
  } else {
    // Other signals have to carry the handle and nothing else to match this format.
    g_variant_get(params, "(u)", &signal.handle);
  }
  self->signals_.push_back(std::move(signal));
}

// The caller owns the reply and has to unref it; null means failure, with the reason in error if
// one was given.
GVariant* BusClient::Call(const char* path, const char* interface, const char* method, GVariant* parameters,
                          std::string* error, int timeoutMs) {
  if (connection_ == nullptr) {
    // A new variant is floating, and on the normal path the call takes it over. Here nobody does,
    // so it is sunk and released.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    if (error != nullptr) *error = "no connection";
    return nullptr;
  }
  const std::string destination =
      std::string(interface) == "org.freedesktop.DBus" ? "org.freedesktop.DBus" : std::string(interface);
  g_main_context_push_thread_default(context_);
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, destination.c_str(), path, interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &failure);
  g_main_context_pop_thread_default(context_);
  if (reply == nullptr) {
    if (error != nullptr) {
      // An error sent by the other side is reported by its D-Bus name, which tests can compare; a
      // local one such as a timeout has only its message.
      gchar* remote = failure != nullptr ? g_dbus_error_get_remote_error(failure) : nullptr;
      *error = remote != nullptr ? remote : failure != nullptr ? failure->message : "failed";
      g_free(remote);
    }
    if (failure != nullptr) g_error_free(failure);
  }
  return reply;
}

// Returns 0 if the call fails. The two builders are used up when the parameters are put together
// and need no clearing.
std::uint32_t BusClient::Queue(const std::vector<std::string>& uris, const std::vector<std::string>& mimeTypes,
                               const std::string& flavour, const std::string& scheduler, std::string* error,
                               std::uint32_t unqueue) {
  GVariantBuilder urisBuilder, mimeBuilder;
  g_variant_builder_init(&urisBuilder, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&mimeBuilder, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&urisBuilder, "s", uri.c_str());
  for (const std::string& type : mimeTypes) g_variant_builder_add(&mimeBuilder, "s", type.c_str());
  GVariant* reply =
      Call("/org/freedesktop/thumbnails/Thumbnailer1", "org.freedesktop.thumbnails.Thumbnailer1", "Queue",
           g_variant_new("(asasssu)", &urisBuilder, &mimeBuilder, flavour.c_str(), scheduler.c_str(), unqueue), error,
           20000);
  if (reply == nullptr) return 0;
  std::uint32_t handle = 0;
  g_variant_get(reply, "(u)", &handle);
  g_variant_unref(reply);
  return handle;
}

// Tests the condition before the deadline, so even a limit of zero looks once. It sleeps only when
// nothing was dispatched, and so works through a burst of signals without pauses.
bool BusClient::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Searches from the start of the list, so a signal that came in during an earlier wait counts as
// well.
bool BusClient::WaitForFinished(std::uint32_t handle, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        for (const Signal& signal : signals_)
          if (signal.name == "Finished" && signal.handle == handle) return true;
        return false;
      },
      limit);
}

bool BusClient::NameHasOwner(const std::string& name) {
  GVariant* reply =
      Call("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()));
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::vector<Signal> BusClient::SignalsOf(std::uint32_t handle) const {
  std::vector<Signal> out;
  for (const Signal& signal : signals_)
    if (signal.handle == handle) out.push_back(signal);
  return out;
}

std::vector<std::string> BusClient::ReadyUris(std::uint32_t handle) const {
  std::vector<std::string> out;
  for (const Signal& signal : SignalsOf(handle))
    if (signal.name == "Ready") out.insert(out.end(), signal.uris.begin(), signal.uris.end());
  return out;
}

// Gives a pair for each file: one Error signal with two URIs and code 1 becomes two pairs, both
// with code 1.
std::vector<std::pair<std::string, int>> BusClient::FailedUris(std::uint32_t handle) const {
  std::vector<std::pair<std::string, int>> out;
  for (const Signal& signal : SignalsOf(handle))
    if (signal.name == "Error")
      for (const std::string& uri : signal.uris) out.emplace_back(uri, signal.code);
  return out;
}

std::string BusClient::UniqueName() const {
  return connection_ != nullptr ? g_dbus_connection_get_unique_name(connection_) : "";
}

}  // namespace gp::test
