// glimmerpane-thumbnailer on a private session bus, driven as a file manager drives tumbler:
// every method and signal, the errors bad input gets, dequeueing, two clients, a client that
// leaves, idle exit, activation and replacement.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "service/cache/CacheLocation.h"
#include "service/cache/EntryPng.h"
#include "tests/service/dbus/PrivateBus.h"
#include "tests/support/PngFixture.h"
#include "tests/support/TestData.h"

namespace gp::test {
namespace {

namespace fs = std::filesystem;
// Each name serves both as the bus name to activate and as the interface to call.
constexpr char kThumbnailer[] = "org.freedesktop.thumbnails.Thumbnailer1";
constexpr char kThumbnailerPath[] = "/org/freedesktop/thumbnails/Thumbnailer1";
constexpr char kCache[] = "org.freedesktop.thumbnails.Cache1";
constexpr char kCachePath[] = "/org/freedesktop/thumbnails/Cache1";

std::string Uri(const fs::path& path) { return thumbcache::FileUri(path.string()); }

// Copies the string array at the given position of a reply tuple. "&s" lends pointers into the
// array, so the strings are copied before the array's reference is dropped. The reply itself stays
// the caller's to unref.
std::vector<std::string> Strings(GVariant* value, std::size_t child) {
  std::vector<std::string> out;
  GVariant* array = g_variant_get_child_value(value, child);
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
  g_variant_unref(array);
  return out;
}

// The result is a floating reference, which "@as" in g_variant_new takes over, so callers don't
// unref it. The type is given up front, so an empty list still makes a valid "as" value.
GVariant* StringArray(const std::vector<std::string>& strings) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const std::string& text : strings) g_variant_builder_add(&builder, "s", text.c_str());
  return g_variant_builder_end(&builder);
}

// Gives each test its own folder, cache and bus. A test calls Serve first, to write the activation
// files, and then makes clients; the service itself starts only when a call needs it.
class Thumbnailer : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The test's name keeps the folders of different tests apart, and clearing the folder keeps
    // entries of an earlier run from passing for new ones.
    folder_ = ScratchDir() / (std::string("dbus.") + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "files");
    cache_ = folder_ / "cache" / "thumbnails";
    // The bus's environment is the activated service's: its cache is the test's.
    ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    // Must come after setenv, since a child process gets the environment as it is when it starts.
    bus_ = std::make_unique<PrivateBus>(folder_ / "bus");
    if (!bus_->Running()) GTEST_SKIP() << "dbus-daemon could not be started (see deps/debian-packages.txt)";
  }
  void TearDown() override {
    // The clients go first, while the bus they are connected to is still there.
    clients_.clear();
    bus_.reset();
  }

  // The service as the bus starts it, with the arguments given.
  void Serve(const std::string& arguments = "--idle-timeout 30") const {
    // Both names get the same command, so a call to either one starts the same program with the
    // same arguments.
    const std::string command = std::string(GP_BIN_DIR "/glimmerpane-thumbnailer ") + arguments;
    bus_->Activate(kThumbnailer, command);
    bus_->Activate(kCache, command);
  }
  // The reference stays good when more clients are added, because the vector holds pointers and
  // only those move. The entry looked up at each Ready is the normal one, so entriesInPlace says
  // nothing useful about requests for other flavours.
  BusClient& Client() {
    clients_.push_back(std::make_unique<BusClient>(
        bus_->Address(), [this](const std::string& uri) { return Entry(uri, thumbcache::Flavour::kNormal); }));
    return *clients_.back();
  }
  // The path follows from the cache folder, the flavour and the URI, so a file that is renamed has
  // a different entry afterwards. The Move tests look for both.
  std::string Entry(const std::string& uri, thumbcache::Flavour flavour) const {
    return thumbcache::EntryPath(cache_.string(), flavour, thumbcache::EntryName(uri));
  }
  // An entry that is missing or can't be parsed gives an empty map, so a test sees a missing key
  // as a failed comparison.
  std::map<std::string, std::string> KeysOf(const std::string& entry) const {
    const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    auto header = thumbcache::ReadEntryHeader(fd);
    ::close(fd);
    return header ? header->keys : std::map<std::string, std::string>{};
  }
  fs::path Png(const std::string& name, int width = 200, int height = 100) const {
    const fs::path path = folder_ / "files" / name;
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns one.
    EXPECT_TRUE(WritePng(path, MakeMarkerImage(width, height)));
    return path;
  }
  // Writes p0.png, p1.png and so on, and returns their URIs in that order. The pictures are small
  // because the tests need many files, not large ones.
  std::vector<std::string> Pngs(int count) const {
    std::vector<std::string> uris;
    for (int i = 0; i < count; ++i) uris.push_back(Uri(Png("p" + std::to_string(i) + ".png", 64, 48)));
    return uris;
  }

  fs::path folder_, cache_;
  std::unique_ptr<PrivateBus> bus_;
  std::vector<std::unique_ptr<BusClient>> clients_;
};

TEST_F(Thumbnailer, AnswersItsQueriesAndThumbnailsAMixedFolderIntoTheSharedCache) {
  Serve();
  BusClient& client = Client();
  // This first call is also what activates the service, so a null reply here means that it did not
  // start.
  GVariant* flavours = client.Call(kThumbnailerPath, kThumbnailer, "GetFlavors", nullptr);
  ASSERT_NE(flavours, nullptr) << "not activated";
  EXPECT_EQ(Strings(flavours, 0), (std::vector<std::string>{"normal", "large", "x-large", "xx-large"}));
  g_variant_unref(flavours);
  GVariant* schedulers = client.Call(kThumbnailerPath, kThumbnailer, "GetSchedulers", nullptr);
  EXPECT_EQ(Strings(schedulers, 0), (std::vector<std::string>{"default", "foreground", "background"}));
  g_variant_unref(schedulers);
  GVariant* supported = client.Call(kThumbnailerPath, kThumbnailer, "GetSupported", nullptr);
  const std::vector<std::string> schemes = Strings(supported, 0), types = Strings(supported, 1);
  g_variant_unref(supported);
  EXPECT_EQ(schemes.size(), types.size()) << "one scheme per type, as tumbler pairs them";
  EXPECT_TRUE(std::all_of(schemes.begin(), schemes.end(), [](const std::string& s) { return s == "file"; }));
  for (const char* type :
       {"image/png", "image/jpeg", "image/svg+xml", "image/webp", "video/mp4", "application/vnd.ms-asf"})
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;

  const fs::path png = Png("picture one.png");
  const fs::path svg = folder_ / "files" / "shape.svg";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // it is queued.
  std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='20' "
                        "height='10' fill='red'/></svg>";
  std::vector<std::string> uris = {Uri(png), Uri(svg)};
  std::vector<std::string> mimes = {"image/png", "image/svg+xml"};
  // Adds one real sample from each folder that exists; without them the test still runs with the
  // PNG and the SVG. Directory order is unspecified, so any regular file in those folders may be
  // the one picked.
  for (const fs::path& sample : {TestData("jpeg"), TestData("video")}) {
    if (!fs::is_directory(sample)) continue;
    for (const auto& item : fs::directory_iterator(sample)) {
      if (!item.is_regular_file()) continue;
      const fs::path copy = folder_ / "files" / item.path().filename();
      fs::copy_file(item.path(), copy);
      uris.push_back(Uri(copy));
      // An empty type keeps the two lists the same length, and the file must still get its
      // thumbnail.
      mimes.emplace_back("");
      break;
    }
  }
  const std::uint32_t handle = client.Queue(uris, mimes, "normal", "foreground");
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(client.WaitForFinished(handle));
  const std::vector<Signal> signals = client.SignalsOf(handle);
  ASSERT_FALSE(signals.empty());
  EXPECT_EQ(signals.front().name, "Started");
  EXPECT_EQ(signals.back().name, "Finished");
  std::vector<std::string> ready = client.ReadyUris(handle);
  // Both lists are sorted because the test asks which files became ready, not in which order.
  std::sort(ready.begin(), ready.end());
  std::sort(uris.begin(), uris.end());
  EXPECT_EQ(ready, uris) << (client.FailedUris(handle).empty() ? "" : client.FailedUris(handle)[0].first);
  for (const Signal& signal : signals) {
    if (signal.name == "Ready") {
      EXPECT_TRUE(signal.entriesInPlace) << "Ready before the entry was in place";
    }
  }
  for (const std::string& uri : uris) {
    // The keys are counted before at(), which throws for a key that is not there.
    const auto keys = KeysOf(Entry(uri, thumbcache::Flavour::kNormal));
    EXPECT_EQ(keys.count("Software") ? keys.at("Software") : "", thumbcache::SoftwareName()) << uri;
    EXPECT_EQ(keys.count("Thumb::URI") ? keys.at("Thumb::URI") : "", uri);
  }
  struct stat info {};
  ASSERT_EQ(::stat(Entry(Uri(png), thumbcache::Flavour::kNormal).c_str(), &info), 0);
  // The mask leaves the permission bits alone: read and write for the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "modes as the command line writes them";

  // A flavour another request already answered from a larger entry is still written to its folder.
  const std::uint32_t large = client.Queue({Uri(png)}, {"image/png"}, "large", "default");
  ASSERT_TRUE(client.WaitForFinished(large));
  EXPECT_EQ(client.ReadyUris(large), std::vector<std::string>{Uri(png)});
  EXPECT_TRUE(fs::exists(Entry(Uri(png), thumbcache::Flavour::kLarge)));
}

// Bad input gets the interface's error (a D-Bus error for a call that cannot be a request, an
// Error signal with its code for a file), and the service goes on serving.
TEST_F(Thumbnailer, BadInputGetsItsErrorAndTheServiceGoesOn) {
  Serve();
  BusClient& client = Client();
  // Opening a pipe to read normally waits for a writer, and none comes here. A service that opened
  // it that way would hang, and the wait below would run out.
  const fs::path fifo = folder_ / "files" / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path words = folder_ / "files" / "words.png";
  std::ofstream(words) << "no picture";
  fs::create_directories(cache_ / "normal");
  // A real picture, but one that lies in the cache's own folder, so it is refused for its place
  // and not its content.
  const fs::path inside = cache_ / "normal" / "thumb.png";
  ASSERT_TRUE(WritePng(inside, MakeMarkerImage(20, 20)));
  struct FileRow {
    std::string uri;
    int code;
  };
  // The number is the code the Error signal must carry. Rows with 0 have a scheme other than file,
  // a broken escape (%zz), an escaped NUL (%00), another host, or a path that is no regular file.
  // Rows with 2 name a file that is missing or holds no picture, and the row with 3 is the picture
  // inside the cache. /dev/zero never ends, so reading it through would not return.
  const std::vector<FileRow> files = {
      {"http://example.org/a.png", 0},
      {"trash:///a.png", 0},
      {"file:///tmp/%zz.png", 0},
      {"file:///tmp/a%00b.png", 0},
      {"file://otherhost/tmp/a.png", 0},
      {Uri(folder_ / "files" / "missing.png"), 2},
      {Uri(fifo), 0},
      {Uri(folder_ / "files"), 0},
      {"file:///dev/zero", 0},
      {Uri(words), 2},
      {Uri(inside), 3},
  };
  std::vector<std::string> uris;
  for (const FileRow& row : files) uris.push_back(row.uri);
  // The types are empty but as many as the URIs, because lists of different length are refused as
  // a whole.
  const std::uint32_t handle = client.Queue(uris, std::vector<std::string>(uris.size(), ""), "normal", "default");
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(client.WaitForFinished(handle)) << "stuck on a bad file";
  const auto failed = client.FailedUris(handle);
  for (const FileRow& row : files) {
    // Looked up by URI, so the order in which the errors arrive does not matter.
    const auto it = std::find_if(failed.begin(), failed.end(), [&](const auto& f) { return f.first == row.uri; });
    ASSERT_NE(it, failed.end()) << row.uri << " got no Error";
    EXPECT_EQ(it->second, row.code) << row.uri;
  }
  EXPECT_TRUE(client.ReadyUris(handle).empty());

  // An unknown flavour: the request runs and errs with its code, as tumbler does.
  const fs::path png = Png("fine.png");
  const std::uint32_t huge = client.Queue({Uri(png)}, {"image/png"}, "huge", "default");
  ASSERT_TRUE(client.WaitForFinished(huge));
  // ASSERT, because the next line reads element 0.
  ASSERT_EQ(client.FailedUris(huge).size(), 1u);
  EXPECT_EQ(client.FailedUris(huge)[0].second, 5);

  struct CallRow {
    const char* what;
    std::vector<std::string> uris, mimes;
    std::string scheduler;
    std::string error;
  };
  // Each row breaks one rule only. The first has one URI and two types; the last has 100,001 of
  // both, so the lengths agree and the limit alone is the reason.
  const std::vector<CallRow> calls = {
      {"mime_types of another length",
       {Uri(png)},
       {"image/png", "image/png"},
       "default",
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"unknown scheduler", {Uri(png)}, {"image/png"}, "urgent", "org.freedesktop.DBus.Error.InvalidArgs"},
      {"more URIs than a request may hold", std::vector<std::string>(100'001, Uri(png)),
       std::vector<std::string>(100'001, ""), "default", "org.freedesktop.DBus.Error.LimitsExceeded"},
  };
  for (const CallRow& row : calls) {
    std::string error;
    // A refused call gives no handle, so there is no Finished to wait for; the error's name is the
    // whole answer.
    EXPECT_EQ(client.Queue(row.uris, row.mimes, "normal", row.scheduler, &error), 0u) << row.what;
    EXPECT_EQ(error, row.error) << row.what;
  }

  // 100,000 URIs in one call are queued and answered; the service stays responsive.
  const std::vector<std::string> many(100'000, Uri(folder_ / "files" / "missing.png"));
  // The same missing file 100,000 times, exactly the most a request may hold. Each repeat must get
  // its own Error, so the count below would show duplicates that were merged.
  const std::uint32_t big = client.Queue(many, std::vector<std::string>(many.size(), ""), "normal", "background");
  ASSERT_NE(big, 0u);
  ASSERT_TRUE(client.WaitForFinished(big, std::chrono::seconds(60)));
  EXPECT_EQ(client.FailedUris(big).size(), many.size());

  // Dequeue of an unknown or finished handle changes nothing.
  for (const std::uint32_t stale : {99999u, handle}) {
    // The stale handle is that of the first request, long finished. Dequeue must still reply
    // without an error.
    GVariant* reply = client.Call(kThumbnailerPath, kThumbnailer, "Dequeue", g_variant_new("(u)", stale));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }
  const std::uint32_t after = client.Queue({Uri(png)}, {"image/png"}, "normal", "default");
  ASSERT_TRUE(client.WaitForFinished(after));
  EXPECT_EQ(client.ReadyUris(after), std::vector<std::string>{Uri(png)});
}

TEST_F(Thumbnailer, UnreadableFilesGetAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Serve();
  BusClient& client = Client();
  const fs::path locked = Png("locked.png");
  // Takes all rights from the file, not from its folder, so the next run can still delete it.
  fs::permissions(locked, fs::perms::none);
  const std::uint32_t handle = client.Queue({Uri(locked)}, {"image/png"}, "normal", "default");
  ASSERT_TRUE(client.WaitForFinished(handle));
  ASSERT_EQ(client.FailedUris(handle).size(), 1u);
  EXPECT_EQ(client.FailedUris(handle)[0].second, 2);
}

TEST_F(Thumbnailer, DequeueInTheMiddleOfABatchStopsItAndForegroundGoesFirst) {
  // With one worker a single file is in work at a time, so the foreground request can only finish
  // early by going ahead of the queued batch.
  Serve("--idle-timeout 30 --workers 1");
  BusClient& client = Client();
  const std::vector<std::string> batch = Pngs(150);
  const std::uint32_t background =
      client.Queue(batch, std::vector<std::string>(batch.size(), ""), "normal", "background");
  // Waits for the first Ready, so that the batch is known to be under way when the foreground
  // request arrives.
  ASSERT_TRUE(client.WaitUntil([&] { return !client.ReadyUris(background).empty(); }));
  const fs::path visible = Png("visible.png");
  const std::uint32_t foreground = client.Queue({Uri(visible)}, {"image/png"}, "normal", "foreground");
  ASSERT_TRUE(client.WaitForFinished(foreground));
  EXPECT_LT(client.ReadyUris(background).size(), batch.size()) << "the foreground request waited for the batch";

  GVariant* reply = client.Call(kThumbnailerPath, kThumbnailer, "Dequeue", g_variant_new("(u)", background));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(client.WaitForFinished(background)) << "a dequeued request still ends with Finished";
  // Counted only after Finished, the request's last signal, so a file that was in work during
  // Dequeue can't change the number later.
  const std::size_t readyAtDequeue = client.ReadyUris(background).size();
  EXPECT_LT(readyAtDequeue, batch.size());
  // Nothing more of it comes afterwards.
  const std::uint32_t later = client.Queue({Uri(visible)}, {"image/png"}, "large", "default");
  // One full request after the dequeued one gives stray signals time to arrive before the count is
  // compared again.
  ASSERT_TRUE(client.WaitForFinished(later));
  EXPECT_EQ(client.ReadyUris(background).size(), readyAtDequeue);

  // handle_to_unqueue replaces a request with the next, as Thunar does while scrolling.
  const std::uint32_t first = client.Queue(batch, std::vector<std::string>(batch.size(), ""), "x-large", "background");
  // The last argument is the handle to drop, so one call both queues the new file and takes the
  // first request back.
  const std::uint32_t second = client.Queue({Uri(visible)}, {"image/png"}, "x-large", "foreground", nullptr, first);
  ASSERT_TRUE(client.WaitForFinished(second));
  // The replaced request must end with Finished too, or this wait runs out.
  ASSERT_TRUE(client.WaitForFinished(first));
  EXPECT_LT(client.ReadyUris(first).size(), batch.size());
}

TEST_F(Thumbnailer, TwoClientsEachHearOnlyTheirOwnAndALeavingClientsWorkIsDropped) {
  Serve("--idle-timeout 30 --workers 2");
  BusClient& one = Client();
  BusClient& two = Client();
  const std::vector<std::string> mine = {Uri(Png("one.png"))}, theirs = {Uri(Png("two.png"))};
  const std::uint32_t a = one.Queue(mine, {""}, "normal", "default");
  const std::uint32_t b = two.Queue(theirs, {""}, "normal", "default");
  ASSERT_TRUE(one.WaitForFinished(a));
  ASSERT_TRUE(two.WaitForFinished(b));
  EXPECT_EQ(one.ReadyUris(a), mine);
  EXPECT_EQ(two.ReadyUris(b), theirs);
  // Signals() holds whatever the client received, not just the signals of one handle, so a signal
  // of the other's request would show here.
  for (const Signal& signal : one.Signals()) EXPECT_EQ(signal.handle, a) << "another client's signal";

  // A client leaves with a batch queued: its files are dropped, others are served at once.
  const std::vector<std::string> batch = Pngs(400);
  BusClient& leaving = Client();
  const std::uint32_t dropped = leaving.Queue(batch, std::vector<std::string>(batch.size(), ""), "large", "default");
  ASSERT_NE(dropped, 0u);
  // Leaves without a Dequeue, so the service has to notice the departure by itself. The object
  // stays in clients_ until TearDown.
  leaving.Close();
  const std::vector<std::string> next = {Uri(Png("next.png"))};
  // Background work goes after default work, so this file would have to wait for all 400 if the
  // batch were kept.
  const std::uint32_t c = one.Queue(next, {""}, "large", "background");
  ASSERT_TRUE(one.WaitForFinished(c));
  std::size_t written = 0;
  // The client that left can't hear signals any more, so the entries on disk are what shows how
  // far its batch got. Some may exist, since workers could have started before it closed.
  for (const std::string& uri : batch) written += fs::exists(Entry(uri, thumbcache::Flavour::kLarge)) ? 1 : 0;
  EXPECT_LT(written, batch.size()) << "the leaving client's batch ran to its end";
}

TEST_F(Thumbnailer, IsActivatedEndsWhenIdleAndYieldsToNoOneWithoutReplace) {
  Serve("--idle-timeout 1");
  BusClient& client = Client();
  // Writing the service files and connecting starts nothing; only a call to the service does.
  EXPECT_FALSE(client.NameHasOwner(kThumbnailer));
  GVariant* reply = client.Call(kThumbnailerPath, kThumbnailer, "GetFlavors", nullptr);
  ASSERT_NE(reply, nullptr) << "not activated";
  g_variant_unref(reply);
  EXPECT_TRUE(client.NameHasOwner(kThumbnailer));
  EXPECT_TRUE(client.NameHasOwner(kCache));
  // Both names must be gone, since one process holds them. Asking for an owner does not activate
  // the service, so the polling can't keep it alive.
  ASSERT_TRUE(client.WaitUntil([&] { return !client.NameHasOwner(kThumbnailer) && !client.NameHasOwner(kCache); },
                               std::chrono::seconds(10)))
      << "still running after its idle time";
  std::string error;
  // Goes to the other name this time, to show that either one activates the program. The empty
  // list makes it a call that deletes nothing.
  reply = client.Call(kCachePath, kCache, "Delete", g_variant_new("(@as)", StringArray({})), &error);
  ASSERT_NE(reply, nullptr) << "not activated again: " << error;
  g_variant_unref(reply);

  // A second service finds the names held: it says so and ends; with --replace it takes them.
  const std::string program = GP_BIN_DIR "/glimmerpane-thumbnailer";
  // Programs run from here find the private bus through this variable. The quotes keep the shell
  // from interpreting the address.
  const std::string env = "DBUS_SESSION_BUS_ADDRESS='" + bus_->Address() + "' ";
  const std::string log = (folder_ / "second.log").string();
  // Counts on the service that the Delete call started still holding the names. It ends after one
  // idle second, so nothing slow may come between the two.
  EXPECT_NE(gp::test::Run(env + program + " --idle-timeout 1 2>'" + log + "'"), 0);
  std::ifstream in(log);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("held by another thumbnail service"), std::string::npos) << said;
  EXPECT_EQ(gp::test::Run(env + program + " --replace --idle-timeout 1"), 0) << "replacing, then idle";
}

TEST_F(Thumbnailer, CacheMovesCopiesDeletesAndCleansUpEntries) {
  Serve();
  BusClient& client = Client();
  const fs::path a = Png("a.png"), b = Png("b.png");
  const std::uint32_t handle = client.Queue({Uri(a), Uri(b)}, {"", ""}, "normal", "default");
  ASSERT_TRUE(client.WaitForFinished(handle));
  ASSERT_EQ(client.ReadyUris(handle).size(), 2u);

  const fs::path moved = folder_ / "files" / "moved.png";
  // The file is moved on disk first; the call then tells the cache of a move that has already
  // happened.
  fs::rename(a, moved);
  GVariant* reply = client.Call(kCachePath, kCache, "Move",
                                g_variant_new("(@as@as)", StringArray({Uri(a)}), StringArray({Uri(moved)})));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_FALSE(fs::exists(Entry(Uri(a), thumbcache::Flavour::kNormal)));
  // The entry must be at the new path and also carry the new URI inside, as readers compare that
  // key with the file they look up.
  const auto keys = KeysOf(Entry(Uri(moved), thumbcache::Flavour::kNormal));
  EXPECT_EQ(keys.count("Thumb::URI") ? keys.at("Thumb::URI") : "", Uri(moved));

  const fs::path copy = folder_ / "files" / "copy.png";
  fs::copy_file(b, copy);
  reply = client.Call(kCachePath, kCache, "Copy",
                      g_variant_new("(@as@as)", StringArray({Uri(b)}), StringArray({Uri(copy)})));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_TRUE(fs::exists(Entry(Uri(b), thumbcache::Flavour::kNormal)));
  // A missing key reads as an empty string here, which differs from the URI and fails the check.
  EXPECT_EQ(KeysOf(Entry(Uri(copy), thumbcache::Flavour::kNormal))["Thumb::URI"], Uri(copy));

  std::string error;
  // One source and no destination can't be paired, so the whole call is refused. A null reply
  // leaves nothing to unref.
  EXPECT_EQ(client.Call(kCachePath, kCache, "Move", g_variant_new("(@as@as)", StringArray({Uri(b)}), StringArray({})),
                        &error),
            nullptr);
  EXPECT_EQ(error, "org.freedesktop.DBus.Error.InvalidArgs");

  // copy.png itself stays on disk, so its entry goes because of this call and not because the file
  // is missing.
  reply = client.Call(kCachePath, kCache, "Delete", g_variant_new("(@as)", StringArray({Uri(copy)})));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_FALSE(fs::exists(Entry(Uri(copy), thumbcache::Flavour::kNormal)));

  // A folder moved, then deleted: the entries of the files below it follow.
  fs::create_directories(folder_ / "files" / "album");
  const fs::path inAlbum = folder_ / "files" / "album" / "c.png";
  ASSERT_TRUE(WritePng(inAlbum, MakeMarkerImage(200, 100)));
  const std::uint32_t album = client.Queue({Uri(inAlbum)}, {""}, "normal", "default");
  ASSERT_TRUE(client.WaitForFinished(album));
  fs::rename(folder_ / "files" / "album", folder_ / "files" / "renamed");
  const fs::path renamed = folder_ / "files" / "renamed" / "c.png";
  // Only the folder's URI is sent. The service has to find the entry of c.png below it and give it
  // the URI under the new folder.
  reply = client.Call(kCachePath, kCache, "Move",
                      g_variant_new("(@as@as)", StringArray({Uri(folder_ / "files" / "album")}),
                                    StringArray({Uri(folder_ / "files" / "renamed")})));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_FALSE(fs::exists(Entry(Uri(inAlbum), thumbcache::Flavour::kNormal)));
  EXPECT_EQ(KeysOf(Entry(Uri(renamed), thumbcache::Flavour::kNormal))["Thumb::URI"], Uri(renamed));
  fs::remove_all(folder_ / "files" / "renamed");
  // Again only the folder is named, and it is already gone from disk, so the entries below it
  // can't be found by listing the folder.
  reply = client.Call(kCachePath, kCache, "Delete",
                      g_variant_new("(@as)", StringArray({Uri(folder_ / "files" / "renamed")})));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_FALSE(fs::exists(Entry(Uri(renamed), thumbcache::Flavour::kNormal)));

  fs::remove(b);
  // Both entries belong to files below the given folder, so what decides between them is whether
  // the file still exists: b was removed just above, moved.png was not.
  reply = client.Call(kCachePath, kCache, "Cleanup", g_variant_new("(@asu)", StringArray({Uri(folder_)}), 0u));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_FALSE(fs::exists(Entry(Uri(b), thumbcache::Flavour::kNormal))) << "its file is gone";
  EXPECT_TRUE(fs::exists(Entry(Uri(moved), thumbcache::Flavour::kNormal))) << "its file is still there";
}

// What an install writes into share/dbus-1/services: one file per name, named after it, each
// starting the program where that install's prefix puts it (the Debian package's /usr here).
TEST(ThumbnailerActivationFiles, NameBothInterfacesAndTheInstalledProgram) {
  const fs::path destdir = ScratchDir() / "activation-destdir";
  fs::remove_all(destdir);
  // Runs the install script alone, without a build. The definitions stand before -P, since cmake
  // sets only those given ahead of the script.
  ASSERT_EQ(
      gp::test::Run("DESTDIR='" + destdir.string() + "' '" GP_CMAKE "' -DCMAKE_INSTALL_PREFIX=/usr -DGP_BINDIR=bin " +
                    "-DGP_DATADIR=share -P '" GP_ACTIVATION_SCRIPT "' >/dev/null"),
      0);
  for (const char* name : {"Thumbnailer1", "Cache1"}) {
    std::ifstream file(destdir / "usr/share/dbus-1/services" /
                       (std::string("org.freedesktop.thumbnails.") + name + ".service"));
    ASSERT_TRUE(file) << name;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Compares the whole text, down to the last newline. Exec must start with /usr and not with
    // the staging folder, which is only where the files are collected.
    EXPECT_EQ(text, std::string("[D-BUS Service]\nName=org.freedesktop.thumbnails.") + name +
                        "\nExec=/usr/bin/glimmerpane-thumbnailer\n");
  }
}

}  // namespace
}  // namespace gp::test
