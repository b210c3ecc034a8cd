// The shell's thumbnail cache, through glimmerpane-thumb as a user meets it.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>

#include "tests/service/cache/CacheFixture.h"

namespace gp::test {
namespace {

using thumbcache::Flavour;

// Compares only the colour channels, so alpha plays no part, and a picture of zero width counts as
// not solid. The tests forge entries painted 0, 255, 0 and render marker pictures, so this check
// tells whether an answer came from the entry or from the file.
bool IsSolid(const RgbaImage& image, int red, int green, int blue) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      if (p[0] != red || p[1] != green || p[2] != blue) return false;
    }
  return image.width > 0;
}

// Looks for red in the top right corner and blue in the bottom right one. The limits of 200 leave
// room for scaling to blend edge pixels, and a forged green entry fails the first test because its
// red is 0. The width is tested first, since an empty picture would otherwise be read at column
// -1.
bool IsMarker(const RgbaImage& image) {
  return image.width > 0 && image.At(image.width - 1, 0)[0] > 200 &&
         image.At(image.width - 1, image.height - 1)[2] > 200;
}

std::string KeyOf(const thumbcache::EntryHeader& header, const std::string& key) {
  const auto it = header.keys.find(key);
  return it == header.keys.end() ? "<none>" : it->second;
}

// Follows links, as stat does, and masks off the file type bits, so a regular file of mode 0600
// gives exactly 0600. A path that can't be examined gives 0, which fails each comparison with an
// expected mode.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(CacheNames, AreTheOnesEveryFileManagerComputes) {
  // The standard's own example, and GLib's escaping of a name that needs it.
  EXPECT_EQ(thumbcache::EntryName("file:///home/jens/photos/me.png"), "c6ee772d9e49320e97ec29a7eb5b1697.png");
  // The escaping works on bytes: the two UTF-8 bytes of the one letter become %C3%BC, while the
  // slashes between folders stay as they are.
  EXPECT_EQ(thumbcache::FileUri("/tmp/a b/\xC3\xBC#%.png"), "file:///tmp/a%20b/%C3%BC%23%25.png");
  // Only an absolute path has a file URI; an empty string stands for none.
  EXPECT_EQ(thumbcache::FileUri("relative.png"), "");
  EXPECT_EQ(thumbcache::FlavourOfBox(256, 256), Flavour::kLarge);
  EXPECT_EQ(thumbcache::FlavourOfBox(1024, 1024), Flavour::kXXLarge);
  // One side matching is not enough: 256 by 128 is no flavour's square, though 256 by 256 is
  // large.
  EXPECT_EQ(thumbcache::FlavourOfBox(256, 128), std::nullopt);
  EXPECT_EQ(thumbcache::FlavourNamed("x-large"), Flavour::kXLarge);
  EXPECT_EQ(thumbcache::FlavourNamed("huge"), std::nullopt);
}

using Cache = CacheTest;

TEST_F(Cache, AFreshRenderInAFlavoursBoxWritesItsEntryWithTheKeysPrivately) {
  // The space in the name makes the stored URI differ from the plain path, so a key written
  // without escaping would fail below.
  const auto file = Put("photo one.png", MakeMarkerImage(200, 100));
  const ThumbRun run = RunThumb({"--size", "256", file.string()}, folder_ / "out.png");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(IsMarker(run.image));

  const std::string entry = Entry(file, Flavour::kLarge);
  const thumbcache::EntryHeader header = Header(entry);
  EXPECT_EQ(header.width, 200) << "raster pictures are never enlarged";
  EXPECT_EQ(header.height, 100);
  struct stat info {};
  // The expected time and size are taken from the file itself; the entry holds the time in whole
  // seconds, so only tv_sec is compared.
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(KeyOf(header, "Thumb::URI"), thumbcache::FileUri(file.string()));
  EXPECT_NE(KeyOf(header, "Thumb::URI").find("photo%20one.png"), std::string::npos);
  EXPECT_EQ(KeyOf(header, "Thumb::MTime"), std::to_string(info.st_mtim.tv_sec));
  EXPECT_EQ(KeyOf(header, "Thumb::Size"), std::to_string(info.st_size));
  EXPECT_EQ(KeyOf(header, "Thumb::Mimetype"), "image/png");
  EXPECT_EQ(KeyOf(header, "Thumb::Image::Width"), "200");
  EXPECT_EQ(KeyOf(header, "Thumb::Image::Height"), "100");
  EXPECT_EQ(KeyOf(header, "Software"), "Glimmerpane 0.1.0");
  int channels = 0;
  const RgbaImage stored = ReadPng(entry, &channels);
  EXPECT_EQ(channels, 4);
  EXPECT_TRUE(IsMarker(stored));
  // The marker picture's top left pixel is transparent, so an entry flattened onto a background or
  // stored without alpha would fail here.
  EXPECT_EQ(stored.At(0, 0)[3], 0) << "transparency is kept";

  EXPECT_EQ(ModeOf(entry), 0600u);
  EXPECT_EQ(ModeOf(cache_), 0700u);
  EXPECT_EQ(ModeOf(cache_ / "large"), 0700u);
  // The folder above the cache has to be private too, not just the levels in which entries are
  // stored.
  EXPECT_EQ(ModeOf(cache_.parent_path()), 0700u);
  int files = 0;
  // Counts whatever is in the folder, so a temporary file left beside the entry would make it 2.
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(cache_ / "large")) ++files;
  EXPECT_EQ(files, 1) << "no temporary file is left behind";

  // A box that is no flavour's square is answered but not recorded.
  const auto other = Put("other.png", MakeMarkerImage(200, 100));
  // 300 by 200 is not square, so none of the flavours fits it; the loop then looks in each of
  // them, because an entry under the wrong flavour would be a failure as well.
  ASSERT_EQ(RunThumb({"--width", "300", "--height", "200", other.string()}, folder_ / "out.png").code, 0);
  for (const Flavour flavour : thumbcache::kFlavours) EXPECT_FALSE(std::filesystem::exists(Entry(other, flavour)));
}

// Runs the same request twice: the first run fills the cache, and the second has to return the
// same pixels. The trace is compared as a whole, so any further output on standard error during
// the second run fails the test too.
TEST_F(Cache, ACachedThumbnailIsTheFreshOneAndTheTraceSaysWhereItCameFrom) {
  const auto file = Put("same.png", MakeMarkerImage(300, 200));
  const ThumbRun fresh = RunThumb({"--size", "256", file.string()}, folder_ / "fresh.png");
  ::setenv("GLIMMERPANE_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  const ThumbRun cached = RunThumb({"--size", "256", file.string()}, folder_ / "cached.png");
  const std::string trace = ::testing::internal::GetCapturedStderr();
  ::unsetenv("GLIMMERPANE_TRACE");
  ASSERT_EQ(fresh.code, 0);
  ASSERT_EQ(cached.code, 0);
  EXPECT_EQ(cached.image.width, fresh.image.width);
  EXPECT_EQ(cached.image.height, fresh.image.height);
  EXPECT_EQ(cached.image.rgba, fresh.image.rgba) << "the entry holds the fresh picture exactly";
  EXPECT_EQ(trace, "glimmerpane: " + file.string() + ": answered from the thumbnail cache\n");

  // Another box from the same entry gets the size a fresh render would give.
  const ThumbRun smaller = RunThumb({"--width", "90", "--height", "90", file.string()}, folder_ / "small.png");
  // Bypassing the cache gives the size to compare with. A 300 by 200 picture fits a box of 90 as
  // 90 by 60, and the route through the stored entry has to round to the same numbers. Pixels are
  // not compared, since scaling twice can change them.
  const ThumbRun direct = RunThumb({"--no-cache", "--width", "90", "--height", "90", file.string()}, folder_ / "d.png");
  EXPECT_EQ(smaller.image.width, direct.image.width);
  EXPECT_EQ(smaller.image.height, direct.image.height);
}

// The entry is forged in green while the file holds the marker picture, so the colour of each
// answer shows its source. What counts is the size the picture would get in the box, not the size
// of the box.
TEST_F(Cache, AValidEntryAnswersEveryBoxItIsLargeEnoughFor) {
  const auto file = Put("wide.png", MakeMarkerImage(400, 200));
  // The keys give the file's true 400 by 200, from which the size of a fresh render can be worked
  // out without opening the file as a picture.
  thumbcache::EntryKeys keys = ValidKeys(file);
  keys.insert(keys.end(),
              {{"Thumb::Image::Width", "400"}, {"Thumb::Image::Height", "200"}, {"Software", "Glimmerpane 0.1.0"}});
  const std::string entry = Entry(file, Flavour::kLarge);
  Forge(entry, 256, 128, keys, 0, 255, 0);
  // Taken after forging, so that a later change can only come from one of the requests.
  const auto before = std::filesystem::last_write_time(entry);

  struct Row {
    std::vector<std::string> box;
    int width, height;
    bool fromEntry;
  };
  // In the third row the height decides: 128 / 200 is 0.64 and 400 * 0.64 is 256, so the entry is
  // large enough although the box is 300 wide. In the last row the picture would stay at 400 by
  // 200, more than the entry's 256. That row has to come last, as it records an x-large entry that
  // later rows would find.
  const std::vector<Row> rows = {
      {{"--size", "256"}, 256, 128, true},
      {{"--width", "100", "--height", "100"}, 100, 50, true},  // shrunk from the entry
      {{"--width", "300", "--height", "128"}, 256, 128, true},
      {{"--size", "512"}, 400, 200, false},  // larger than the entry: a fresh render
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.box;
    args.push_back(file.string());
    const ThumbRun run = RunThumb(args, folder_ / "out.png");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.image.width, row.width);
    EXPECT_EQ(run.image.height, row.height);
    // The comparison works in both directions: a row marked false fails if the green entry was
    // used after all.
    EXPECT_EQ(IsSolid(run.image, 0, 255, 0), row.fromEntry) << row.width;
  }
  EXPECT_EQ(std::filesystem::last_write_time(entry), before) << "a hit leaves the entry untouched";
  EXPECT_EQ(Header(Entry(file, Flavour::kXLarge)).width, 400) << "the fresh render was recorded";
}

// Each row spoils one key of an otherwise valid entry and checks both the answer and what is left
// in the cache. The request names no size, so it depends on the default box being the large
// flavour's, where the entry is forged.
TEST_F(Cache, AnEntryThatNoLongerMatchesTheFileIsRenderedAfreshAndReplaced) {
  const auto file = Put("changing.png", MakeMarkerImage(200, 100));
  const std::string entry = Entry(file, Flavour::kLarge);
  struct Row {
    const char* what;
    std::string key, value;
    bool valid;
  };
  const thumbcache::EntryKeys base = ValidKeys(file);
  // Relies on ValidKeys putting Thumb::MTime second; the rows, and the check at the end of the
  // test, break if that order changes.
  const std::string mtime = base[1].second;
  // Some programs store a fraction after the seconds, so the second row's time still matches. The
  // third row is one second older, which is already enough to refuse the entry.
  const std::vector<Row> rows = {
      {"matching", "", "", true},
      {"mtime with microseconds", "Thumb::MTime", mtime + ".250000", true},
      {"older mtime", "Thumb::MTime", std::to_string(std::stoll(mtime) - 1), false},
      {"other size", "Thumb::Size", "1", false},
      {"other uri", "Thumb::URI", "file:///elsewhere/changing.png", false},
      {"no uri", "Thumb::URI", "", false},
  };
  // Copies the valid keys and changes the one the row names: a value replaces it, and an empty
  // value leaves it out. The first row names no key, so all of them are copied unchanged.
  for (const Row& row : rows) {
    thumbcache::EntryKeys keys;
    for (const auto& [key, value] : base) {
      if (key != row.key)
        keys.emplace_back(key, value);
      else if (!row.value.empty())
        keys.emplace_back(key, row.value);
    }
    keys.insert(keys.end(), {{"Thumb::Image::Width", "200"}, {"Thumb::Image::Height", "100"}});
    // Forged anew for each row, because a refused entry has been overwritten by the fresh render
    // of the row before.
    Forge(entry, 200, 100, keys, 0, 255, 0);
    const ThumbRun run = RunThumb({file.string()}, folder_ / "out.png");
    ASSERT_EQ(run.code, 0) << row.what;
    EXPECT_EQ(IsSolid(run.image, 0, 255, 0), row.valid) << row.what;
    // The file on disk is read only for refused rows; a valid entry has to stay green and was
    // checked through the answer.
    EXPECT_TRUE(row.valid || IsMarker(ReadPng(entry))) << row.what << ": replaced by the fresh render";
  }

  // Touching the file is enough to invalidate the entry.
  ASSERT_EQ(RunThumb({file.string()}, folder_ / "out.png").code, 0);
  Touch(file, 5);
  const ThumbRun run = RunThumb({file.string()}, folder_ / "out.png");
  EXPECT_TRUE(IsMarker(run.image));
  // The picture looks the same before and after the touch, so only the new time in the entry
  // proves that it was written again.
  EXPECT_EQ(KeyOf(Header(entry), "Thumb::MTime"), ValidKeys(file)[1].second);
}

// Entries of ffmpegthumbnailer, gdk-pixbuf-thumbnailer or tumbler carry a valid Thumb::URI and
// Thumb::MTime but rarely the picture's size: GIO and the file managers show them, and so do we.
TEST_F(Cache, AnotherProgramsValidEntryIsUsedAndNeverReplaced) {
  // At 300 by 200 the picture fits the normal box as 128 by 85, the size used for the forged
  // entries that count as complete.
  const auto file = Put("wide.png", MakeMarkerImage(300, 200));
  const std::string normal = Entry(file, Flavour::kNormal);
  struct Row {
    const char* what;
    int width, height;
    thumbcache::EntryKeys extra;
    std::vector<std::string> box;
    bool used;      // the answer is the entry's picture
    bool replaced;  // the entry was rewritten by us
  };
  // An entry can be passed over without being replaced. The one of 64 by 43 is valid but smaller
  // than the 128 by 85 a fresh render gives, so the answer is fresh and the entry stays. One of
  // 200 by 133 breaks the flavour's limit of 128, and one with the wrong Thumb::Size does not
  // match the file, so both are rewritten.
  const std::vector<Row> rows = {
      {"without the picture's size", 128, 85, {}, {"--size", "128"}, true, false},
      {"shrunk for a smaller box", 128, 85, {}, {"--size", "64"}, true, false},
      {"never enlarged for a larger box", 128, 85, {}, {"--size", "256"}, false, false},
      {"enlarged by its program",
       128,
       128,
       {{"Thumb::Image::Width", "30"}, {"Thumb::Image::Height", "20"}},
       {"--size", "128"},
       true,
       false},
      {"smaller than we would make, kept",
       64,
       43,
       {{"Thumb::Image::Width", "300"}, {"Thumb::Image::Height", "200"}},
       {"--size", "128"},
       false,
       false},
      {"larger than its flavour", 200, 133, {}, {"--size", "128"}, false, true},
      {"of another size", 128, 85, {{"Thumb::Size", "1"}}, {"--size", "128"}, false, true},
  };
  for (const Row& row : rows) {
    // A row's extra keys take the place of valid ones of the same name, so that an entry never
    // carries, say, two values for Thumb::Size.
    thumbcache::EntryKeys keys;
    for (const auto& [key, value] : ValidKeys(file)) {
      bool overridden = false;
      for (const auto& extra : row.extra) overridden = overridden || extra.first == key;
      if (!overridden) keys.emplace_back(key, value);
    }
    keys.insert(keys.end(), row.extra.begin(), row.extra.end());
    keys.emplace_back("Software", "ffmpegthumbnailer");
    Forge(normal, row.width, row.height, keys, 0, 255, 0);
    // The row with a box of 256 records a large entry, which could answer the rows after it.
    // Removing a file that isn't there does no harm.
    std::filesystem::remove(Entry(file, Flavour::kLarge));  // each row meets the normal entry alone
    std::vector<std::string> args = row.box;
    args.push_back(file.string());
    const ThumbRun run = RunThumb(args, folder_ / "out.png");
    ASSERT_EQ(run.code, 0) << row.what << run.err;
    EXPECT_EQ(IsSolid(run.image, 0, 255, 0), row.used) << row.what;
    // The Software key is the witness: it keeps the other program's name unless the entry was
    // written again.
    EXPECT_EQ(KeyOf(Header(normal), "Software") != "ffmpegthumbnailer", row.replaced) << row.what;
  }
  EXPECT_EQ(RunThumb({"--size", "64", file.string()}, folder_ / "out.png").image.width, 64);
}

TEST_F(Cache, AFileWithoutAThumbnailIsRecordedAsAFailureUntilItChanges) {
  const auto png = Put("real.png", MakeMarkerImage(200, 100));
  std::ifstream in(png, std::ios::binary);
  const std::string pngBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Exactly as long as the real picture, so that the contents can be swapped below without
  // changing the size the failure entry is checked against.
  const auto file = Put("later.png", std::string(pngBytes.size(), 'x'));
  ASSERT_EQ(RunThumb({file.string()}, folder_ / "out.png").code, 1);
  // The failure is itself an entry with the file's URI and time, which is how it can go out of
  // date like a thumbnail.
  const thumbcache::EntryHeader failure = Header(FailEntry(file));
  EXPECT_EQ(KeyOf(failure, "Thumb::URI"), thumbcache::FileUri(file.string()));
  EXPECT_EQ(KeyOf(failure, "Thumb::MTime"), ValidKeys(file)[1].second);
  EXPECT_NE(FailEntry(file).find("/fail/glimmerpane-0.1.0/"), std::string::npos);
  EXPECT_EQ(ModeOf(FailEntry(file)), 0600u);

  // The same size and time with a picture inside: the failure entry still answers.
  const auto stamp = std::filesystem::last_write_time(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << pngBytes;
  // Has to follow the write, which set a new time. With size and time as before, the exit code of
  // 1 can only come from the recorded failure, since the file now holds a proper picture.
  std::filesystem::last_write_time(file, stamp);
  EXPECT_EQ(RunThumb({file.string()}, folder_ / "out.png").code, 1);
  Touch(file, 5);
  EXPECT_EQ(RunThumb({file.string()}, folder_ / "out.png").code, 0);

  // A file that cannot be opened gets no entry at all.
  ASSERT_EQ(RunThumb({(folder_ / "files" / "missing.png").string()}, folder_ / "out.png").code, 1);
  EXPECT_FALSE(std::filesystem::exists(FailEntry(folder_ / "files" / "missing.png")));
}

// Each row damages the entry in another way; the request still has to succeed, show the file's own
// picture and leave a sound entry behind. The damage is a function because it has to happen just
// before its own request.
TEST_F(Cache, ABrokenCacheNeverFailsARequest) {
  const auto file = Put("fine.png", MakeMarkerImage(200, 100));
  const std::string entry = Entry(file, Flavour::kLarge);
  const auto mtime = ValidKeys(file);
  struct Row {
    const char* what;
    std::function<void()> damage;
  };
  const std::vector<Row> rows = {
      {"garbage entry", [&] { std::ofstream(entry, std::ios::binary | std::ios::trunc) << "garbage"; }},
      {"truncated entry",
       [&] {
         // The keys are valid, so the missing end of the file is the only thing wrong with this
         // entry.
         thumbcache::EntryKeys keys = ValidKeys(file);
         keys.insert(keys.end(), {{"Thumb::Image::Width", "200"}, {"Thumb::Image::Height", "100"}});
         Forge(entry, 200, 100, keys, 0, 255, 0);
         // A PNG ends with an IEND chunk of 12 bytes, so cutting 20 also takes 8 bytes from the
         // chunk before it.
         std::filesystem::resize_file(entry, std::filesystem::file_size(entry) - 20);
       }},
      {"entry larger than its flavour",
       [&] {
         thumbcache::EntryKeys keys = ValidKeys(file);
         // The claimed 600 by 600 makes the entry plausible as a reduced picture; it is refused
         // because 300 is more than the large flavour's 256.
         keys.insert(keys.end(), {{"Thumb::Image::Width", "600"}, {"Thumb::Image::Height", "600"}});
         Forge(entry, 300, 300, keys, 0, 255, 0);
       }},
      {"entry is a pipe",
       [&] {
         std::filesystem::remove(entry);
         // Opening a pipe for reading blocks until someone writes to it, so a lookup that simply
         // opened the entry would hang the test. A failed assertion leaves only this function, and
         // the loop goes on with the row.
         ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
       }},
      {"entry is a link",
       [&] {
         std::filesystem::remove(entry);
         // The link leads to the picture itself, so the answer looks right even if the link is
         // followed; the check of the entry's file type is what catches a link left in place.
         std::filesystem::create_symlink(file, entry);
       }},
  };
  // The first rows write the entry directly, and opening a file for writing does not create its
  // folder.
  std::filesystem::create_directories(cache_ / "large");
  for (const Row& row : rows) {
    row.damage();
    const ThumbRun run = RunThumb({"--size", "256", file.string()}, folder_ / "out.png");
    ASSERT_EQ(run.code, 0) << row.what;
    EXPECT_TRUE(IsMarker(run.image)) << row.what;
    // symlink_status looks at the entry itself, where is_regular_file on the plain path would
    // follow a link and accept it.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry))) << row.what;
    EXPECT_EQ(Header(entry).width, 200) << row.what << ": replaced";
  }

  // A cache that cannot be made at all.
  const auto blocker = folder_ / "not-a-folder";
  // A regular file where the cache's parent folder should be makes it impossible to create
  // anything below it.
  std::ofstream(blocker) << "x";
  ::setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
  const ThumbRun run = RunThumb({"--size", "256", file.string()}, folder_ / "out.png");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(IsMarker(run.image));
}

// A link planted in place of a flavour's folder or of our failure folder would have entries
// written wherever it points; the cache's root itself may be a link (a cache on another disk).
TEST_F(Cache, LinksInsideTheCacheAreNeverFollowedButTheRootMayBeOne) {
  const auto elsewhere = folder_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // The fail folder is a real one, so only the last step of the path to our failures is a link.
  std::filesystem::create_directories(cache_ / "fail");
  std::filesystem::create_directory_symlink(elsewhere, cache_ / "large");
  std::filesystem::create_directory_symlink(elsewhere, cache_ / "fail" / "glimmerpane-0.1.0");
  const auto picture = Put("picture.png", MakeMarkerImage(200, 100));
  // This file can't be rendered, which sends the second request down the path that records a
  // failure; the picture covers the path that records a thumbnail.
  const auto words = Put("words.png", "no picture");
  EXPECT_EQ(RunThumb({"--size", "256", picture.string()}, folder_ / "out.png").code, 0);
  EXPECT_EQ(RunThumb({"--size", "256", words.string()}, folder_ / "out.png").code, 1);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "written through a planted link";

  const auto moved = folder_ / "moved";
  std::filesystem::create_directories(moved);
  std::filesystem::create_directory_symlink(moved, folder_ / "linked-cache");
  ::setenv("XDG_CACHE_HOME", (folder_ / "linked-cache").c_str(), 1);
  const auto other = Put("other.png", MakeMarkerImage(200, 100));
  EXPECT_EQ(RunThumb({"--size", "256", other.string()}, folder_ / "out.png").code, 0);
  // The entry is looked up through the real folder rather than the link, which shows that the
  // cache was written where the link leads.
  EXPECT_EQ(Header(thumbcache::EntryPath((moved / "thumbnails").string(), Flavour::kLarge,
                                         thumbcache::EntryName(thumbcache::FileUri(other.string()))))
                .width,
            200);
}

// GIO names a file's type by shared-mime-info's canonical name, and a client offers us a file
// only when that name is in our entry: every alias of a type we list must be there with it.
TEST(ThumbnailerEntry, ListsEveryNameSharedMimeInfoKnowsForOurTypes) {
  std::ifstream aliasesFile("/usr/share/mime/aliases");
  if (!aliasesFile) GTEST_SKIP() << "shared-mime-info's alias table is not installed here";
  std::map<std::string, std::string> canonical;
  // Each line holds an alias and its canonical name with a space between them, so reading word by
  // word yields the pairs.
  for (std::string alias, name; aliasesFile >> alias >> name;) canonical[alias] = name;
  std::ifstream entryFile(GP_THUMBNAILER_ENTRY);
  std::string line, listed;
  while (std::getline(entryFile, line))
    if (line.rfind("MimeType=", 0) == 0) listed = line.substr(9);
  std::set<std::string> types;
  // Cuts the list at each semicolon, so "image/png;image/gif;" gives two types. A last name
  // without a semicolon after it would be dropped.
  for (std::size_t at = 0, end; (end = listed.find(';', at)) != std::string::npos; at = end + 1)
    types.insert(listed.substr(at, end - at));
  // Without this an entry file that is missing or has no MimeType line would pass, as the loop
  // below would have nothing to check.
  ASSERT_FALSE(types.empty());
  for (const std::string& type : types) {
    const auto it = canonical.find(type);
    // A type that isn't in the alias table is taken to be canonical already.
    const std::string name = it == canonical.end() ? type : it->second;
    EXPECT_TRUE(types.count(name)) << type << " is listed but not its canonical name " << name;
    for (const auto& [alias, target] : canonical) {
      // A name outside the registered media types (flv-application/...) is one no client sends.
      const std::string top = alias.substr(0, alias.find('/'));
      if (top != "image" && top != "video" && top != "audio" && top != "application") continue;
      if (target == name) {
        EXPECT_TRUE(types.count(alias)) << alias << ", an alias of " << name << ", is missing";
      }
    }
  }
  EXPECT_TRUE(types.count("application/vnd.ms-asf")) << "GIO's name for ASF";
  EXPECT_TRUE(types.count("audio/x-vorbis+ogg")) << "Ogg Vorbis with a cover";
}

TEST_F(Cache, FilesInsideTheCacheAreShownButNeverCached) {
  std::filesystem::create_directories(cache_ / "large");
  // A plain name rather than an entry's, so the picture is treated as a file the user happens to
  // open inside the cache.
  const auto inside = cache_ / "large" / "picture.png";
  ASSERT_TRUE(WritePng(inside, MakeMarkerImage(200, 100)));
  const ThumbRun run = RunThumb({"--size", "256", inside.string()}, folder_ / "out.png");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(IsMarker(run.image));
  int files = 0;
  // Goes through all levels, so an entry in another flavour or a new failure folder would also
  // raise the count.
  for ([[maybe_unused]] const auto& item : std::filesystem::recursive_directory_iterator(cache_)) ++files;
  EXPECT_EQ(files, 2) << "the folder and the picture, nothing more";
}

TEST_F(Cache, NoCacheSkipsItBothWays) {
  const auto file = Put("plain.png", MakeMarkerImage(200, 100));
  thumbcache::EntryKeys keys = ValidKeys(file);
  keys.insert(keys.end(), {{"Thumb::Image::Width", "200"}, {"Thumb::Image::Height", "100"}});
  // This entry is valid and would answer the request if it were looked up, so the marker in the
  // answer proves that reading was skipped.
  Forge(Entry(file, Flavour::kLarge), 200, 100, keys, 0, 255, 0);
  const ThumbRun run = RunThumb({"--no-cache", "--size", "256", file.string()}, folder_ / "out.png");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(IsMarker(run.image)) << "not read";

  // New files, because plain.png already has its forged entry and could not show whether anything
  // was written.
  const auto fresh = Put("fresh.png", MakeMarkerImage(200, 100));
  const auto broken = Put("broken.png", "no picture");
  EXPECT_EQ(RunThumb({"--no-cache", "--size", "256", fresh.string()}, folder_ / "out.png").code, 0);
  EXPECT_EQ(RunThumb({"--no-cache", "--size", "256", broken.string()}, folder_ / "out.png").code, 1);
  EXPECT_FALSE(std::filesystem::exists(Entry(fresh, Flavour::kLarge))) << "not written";
  EXPECT_FALSE(std::filesystem::exists(FailEntry(broken)));
}

TEST_F(Cache, DrawingsFitBothWaysFromTheirEntry) {
  // At 20 by 10 the drawing is far smaller than the boxes, so the sizes below show whether it was
  // enlarged: in a box of 256 it becomes 256 by 128.
  const auto file = Put("shape.svg",
                        "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
                        "<rect width='20' height='10' fill='red'/></svg>");
  ASSERT_EQ(RunThumb({"--size", "256", file.string()}, folder_ / "out.png").code, 0);
  const std::string entry = Entry(file, Flavour::kLarge);
  const thumbcache::EntryHeader written = Header(entry);
  EXPECT_EQ(written.width, 256) << "drawings are enlarged";
  // The key keeps the drawing's own width, not the 256 it was rendered at.
  EXPECT_EQ(KeyOf(written, "Thumb::Image::Width"), "20");
  EXPECT_EQ(KeyOf(written, "Thumb::Mimetype"), "image/svg+xml");

  // Reusing the keys of the entry just written keeps it valid; only its pixels turn green.
  thumbcache::EntryKeys keys(written.keys.begin(), written.keys.end());
  Forge(entry, 256, 128, keys, 0, 255, 0);
  const ThumbRun smaller = RunThumb({"--size", "128", file.string()}, folder_ / "out.png");
  EXPECT_EQ(smaller.image.width, 128);
  EXPECT_TRUE(IsSolid(smaller.image, 0, 255, 0));
  // A drawing fills the box whatever its own size, so 512 by 256 is needed and the entry's 256 by
  // 128 is too small.
  const ThumbRun larger = RunThumb({"--size", "512", file.string()}, folder_ / "out.png");
  EXPECT_EQ(larger.image.width, 512);
  EXPECT_FALSE(IsSolid(larger.image, 0, 255, 0)) << "an entry is never enlarged";
}

}  // namespace
}  // namespace gp::test
