// A session bus of the test's own (dbus-daemon with a configuration that activates only the
// services the test writes), and a GDBus client on it that records the thumbnail signals sent to
// it. Every wait has a deadline of seconds, so a stuck service fails the test at once.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace gp::test {

class PrivateBus {
 public:
  // Starts the bus; activatable: the service files written into its folder by Activate.
  explicit PrivateBus(const std::filesystem::path& folder);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool Running() const { return pid_ > 0 && !address_.empty(); }
  const std::string& Address() const { return address_; }
  // A .service file for name that runs the command (program and arguments).
  void Activate(const std::string& name, const std::string& command) const;

 private:
  std::filesystem::path folder_;
  std::string address_;
  pid_t pid_ = -1;
};

struct Signal {
  std::string name;  // Started, Ready, Error, Finished
  std::uint32_t handle = 0;
  std::vector<std::string> uris;
  int code = -1;
  std::string message;
  bool entriesInPlace = false;  // for Ready: every URI's entry existed when the signal came
};

class BusClient {
 public:
  // entryOf: the cache entry a Ready URI must have when the signal arrives (checked then).
  BusClient(const std::string& address, std::function<std::string(const std::string& uri)> entryOf = {});
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // A method call; the reply, or nullptr with the D-Bus error's name in error.
  GVariant* Call(const char* path, const char* interface, const char* method, GVariant* parameters,
                 std::string* error = nullptr, int timeoutMs = 10000);
  // Queue on Thumbnailer1; 0 with error set when refused.
  std::uint32_t Queue(const std::vector<std::string>& uris, const std::vector<std::string>& mimeTypes,
                      const std::string& flavour, const std::string& scheduler, std::string* error = nullptr,
                      std::uint32_t unqueue = 0);
  // Runs the client's loop until done() or the time is up; false when it is up.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool WaitForFinished(std::uint32_t handle, std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool NameHasOwner(const std::string& name);
  void Close();

  const std::vector<Signal>& Signals() const { return signals_; }
  std::vector<Signal> SignalsOf(std::uint32_t handle) const;
  // URIs of the handle's Ready signals, in order; its Error URIs with their codes.
  std::vector<std::string> ReadyUris(std::uint32_t handle) const;
  std::vector<std::pair<std::string, int>> FailedUris(std::uint32_t handle) const;
  std::string UniqueName() const;

 private:
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* params,
                       gpointer data);
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
  std::function<std::string(const std::string&)> entryOf_;
  std::vector<Signal> signals_;
};

}  // namespace gp::test
