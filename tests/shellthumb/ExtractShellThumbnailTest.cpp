#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "platform/windows/Ole32.h"
#include "shellthumb/ShellFunctions.h"
#include "tests/shellthumb/ShellTestSupport.h"
#include "tests/support/CaseNames.h"

namespace gp::test {
namespace {

const WideString kFile = u"C:\\Clips\\intro.avi";

enum class Route { kFactory, kExtract };

struct FailureRow {
  const char* name;
  Route route;
  void (*arrange)(Script&);
  const char* mustNotCall;  // a later step that must not be reached, or ""
  friend void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }
};

constexpr HRESULT kFailure = E_FAIL;
const FailureRow kFailures[] = {
    {"item cannot be parsed", Route::kFactory, [](Script& s) { s.createItem = HRESULT_FILE_NOT_FOUND; }, "GetImage"},
    {"no thumbnail, icon never accepted", Route::kFactory, [](Script& s) { s.getImage = WTS_E_FAILEDEXTRACTION; }, ""},
    {"bitmap cannot be adopted", Route::kFactory, [](Script& s) { s.picture.invalidHandle = true; }, ""},
    {"image answered without a bitmap", Route::kFactory, [](Script& s) { s.picture.nullHandle = true; }, ""},
    {"desktop folder fails", Route::kExtract, [](Script& s) { s.desktop = kFailure; }, "ParseFolder"},
    {"folder part cannot be parsed", Route::kExtract, [](Script& s) { s.parseFolder = kFailure; }, "BindToObject"},
    {"failed folder parse still returns a list", Route::kExtract,
     [](Script& s) {
       s.parseFolder = kFailure;
       s.listDespiteParseFailure = true;
     },
     "BindToObject"},
    {"bind fails", Route::kExtract, [](Script& s) { s.bind = kFailure; }, "ParseName"},
    {"name part cannot be parsed", Route::kExtract,
     [](Script& s) {
       s.parseName = kFailure;
       s.listDespiteParseFailure = true;
     },
     "GetUIObjectOf"},
    {"GetUIObjectOf fails", Route::kExtract, [](Script& s) { s.uiObject = E_NOINTERFACE; }, "GetLocation"},
    {"GetUIObjectOf without an extractor", Route::kExtract, [](Script& s) { s.noExtractor = true; }, "GetLocation"},
    {"GetLocation answers S_FALSE", Route::kExtract, [](Script& s) { s.location = S_FALSE; }, "Extract"},
    {"GetLocation fails", Route::kExtract, [](Script& s) { s.location = E_FAIL; }, "Extract"},
    {"Extract fails", Route::kExtract, [](Script& s) { s.extract = E_OUTOFMEMORY; }, ""},
    {"extracted bitmap cannot be adopted", Route::kExtract, [](Script& s) { s.picture.invalidHandle = true; }, ""},
    {"extracted without a bitmap", Route::kExtract, [](Script& s) { s.picture.nullHandle = true; }, ""},
};

class ExtractFailure : public RoutineTest, public testing::WithParamInterface<FailureRow> {};

INSTANTIATE_TEST_SUITE_P(EachStep, ExtractFailure, testing::ValuesIn(kFailures), CaseName());

TEST_P(ExtractFailure, IsFalseAndGivesEverythingBack) {
  const FailureRow& row = GetParam();
  ReportVersion(row.route == Route::kExtract ? kWindows2003 : kWindows10);
  Script script;
  row.arrange(script);
  ScopedScriptedShell shell(script);
  const ResourceCounts before = ResourceCounts::Now();
  {
    TBitmap bitmap;
    EXPECT_FALSE(ExtractShellThumbnail(kFile, bitmap, 64, 64, true));
  }
  EXPECT_EQ(ResourceCounts::Now(), before);
  if (*row.mustNotCall != '\0') {
    EXPECT_FALSE(shell.record().Called(row.mustNotCall)) << row.mustNotCall;
  }
}

class ExtractFailures : public RoutineTest {};

TEST_F(ExtractFailures, DelayedImportThatCannotBindIsFalse) {
  ScopedScriptedShell shell(Script{});
  const std::pair<const char*, const char*> bindings[] = {
      {"libglimmer-no-such-shell.so", kSHCreateItemFromParsingNameSymbol},
      {kShellLibraryName, "NoSuchSymbol"},
  };
  for (const auto& [library, symbol] : bindings) {
    SCOPED_TRACE(library);
    ResetShell32ImportForTesting(library, symbol);
    TBitmap bitmap;
    EXPECT_FALSE(ExtractShellThumbnail(kFile, bitmap, 64, 64, true));
    EXPECT_FALSE(shell.record().Called("CreateItem"));
  }
  ResetShell32ImportForTesting();
  TBitmap bitmap;
  EXPECT_TRUE(ExtractShellThumbnail(kFile, bitmap, 64, 64, true)) << "binds once the library can be found";
}

class ExtractRoutes : public RoutineTest {};

struct GenerationRow {
  const char* name;
  std::optional<ReportedVersion> version;
  Route route;
  friend void PrintTo(const GenerationRow& row, std::ostream* os) { *os << row.name; }
};
const GenerationRow kGenerations[] = {
    {"Windows 95", ReportedVersion{VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950}, Route::kExtract},
    {"Windows XP", ReportedVersion{VER_PLATFORM_WIN32_NT, 5, 1, 2600}, Route::kExtract},
    {"Windows Server 2003", kWindows2003, Route::kExtract},
    {"Windows Vista", ReportedVersion{VER_PLATFORM_WIN32_NT, 6, 0, 6000}, Route::kFactory},
    {"Windows 10", kWindows10, Route::kFactory},
    {"Windows 11", ReportedVersion{VER_PLATFORM_WIN32_NT, 10, 0, 22001}, Route::kFactory},
    {"an unknown version", ReportedVersion{VER_PLATFORM_WIN32_NT, 6, 4, 9841}, Route::kFactory},
    {"a failed version query", std::nullopt, Route::kFactory},
};

class ExtractGeneration : public RoutineTest, public testing::WithParamInterface<GenerationRow> {};

INSTANTIATE_TEST_SUITE_P(Versions, ExtractGeneration, testing::ValuesIn(kGenerations), CaseName());

TEST_P(ExtractGeneration, ChoosesTheRoute) {
  const GenerationRow& row = GetParam();
  ReportVersion(row.version);
  ScopedScriptedShell shell(Script{});
  TBitmap bitmap;
  EXPECT_TRUE(ExtractShellThumbnail(kFile, bitmap, 64, 64, true));
  EXPECT_EQ(shell.record().Called("CreateItem"), row.route == Route::kFactory);
  EXPECT_EQ(shell.record().Called("Extract"), row.route == Route::kExtract);
}

TEST_F(ExtractRoutes, ImageFactoryGetsTheWholeNameTheSizeUnchangedAndThumbnailOnly) {
  ScopedScriptedShell shell(Script{});
  TBitmap bitmap;
  ASSERT_TRUE(ExtractShellThumbnail(kFile, bitmap, 12, 300, true));
  const Record& r = shell.record();
  ASSERT_EQ(r.names.size(), 1u);
  EXPECT_EQ(r.names[0], kFile);
  ASSERT_EQ(r.sizes.size(), 1u);
  EXPECT_EQ(r.sizes[0].cx, 12);
  EXPECT_EQ(r.sizes[0].cy, 300);
  EXPECT_EQ(r.imageFlags, SIIGBF_THUMBNAILONLY);
}

TEST_F(ExtractRoutes, ExtractImageAsksWithTheFixedValues) {
  ReportVersion(kWindows2003);
  ScopedScriptedShell shell(Script{});
  TBitmap bitmap;
  ASSERT_TRUE(ExtractShellThumbnail(kFile, bitmap, 12, 300, true));
  const Record& r = shell.record();
  EXPECT_EQ(r.calls, (std::vector<std::string>{"Desktop", "ParseFolder", "BindToObject", "ParseName", "GetUIObjectOf",
                                               "GetLocation", "Extract"}));
  EXPECT_EQ(r.locationCapacity, 260u);
  EXPECT_EQ(r.locationPriority, 0u);
  EXPECT_EQ(r.locationDepth, 32u);
  EXPECT_EQ(r.locationFlags, 0x268u);
  EXPECT_EQ(r.sizes.at(0).cx, 12);
  EXPECT_EQ(r.sizes.at(0).cy, 300);
}

TEST_F(ExtractRoutes, PendingLocationExtractsAtOnce) {
  ReportVersion(kWindows2003);
  Script script;
  script.location = E_PENDING;
  ScopedScriptedShell shell(script);
  TBitmap bitmap;
  EXPECT_TRUE(ExtractShellThumbnail(kFile, bitmap, 64, 64, true));
  EXPECT_TRUE(shell.record().Called("Extract"));
}

struct SplitRow {
  const char* name;
  WideString path, folder, item;
  friend void PrintTo(const SplitRow& row, std::ostream* os) { *os << row.name; }
};
const SplitRow kSplits[] = {
    {"DriveAndFolder", u"C:\\Clips\\intro.avi", u"C:\\Clips\\", u"intro.avi"},
    {"DriveRelative", u"C:intro.avi", u"C:", u"intro.avi"},
    {"NetworkShare", u"\\\\server\\share\\clip.wmv", u"\\\\server\\share\\", u"clip.wmv"},
    {"ForwardSlashesAfterTheDrive", u"C:/Clips/intro.avi", u"C:", u"/Clips/intro.avi"},
    {"FolderOnly", u"C:\\Clips\\", u"C:\\Clips\\", u""},
    {"PosixPath", u"/home/user/clip.png", u"", u"/home/user/clip.png"},
};

class ExtractFileName : public RoutineTest, public testing::WithParamInterface<SplitRow> {};

INSTANTIATE_TEST_SUITE_P(Names, ExtractFileName, testing::ValuesIn(kSplits), CaseName());

TEST_P(ExtractFileName, SplitsAtTheLastBackslashOrColon) {
  ReportVersion(kWindows2003);
  const SplitRow& row = GetParam();
  ScopedScriptedShell shell(Script{});
  TBitmap bitmap;
  ExtractShellThumbnail(row.path, bitmap, 64, 64, true);
  const Record& r = shell.record();
  ASSERT_EQ(r.names.size(), 2u);
  EXPECT_EQ(r.names[0], row.folder);
  EXPECT_EQ(r.names[1], row.item);
  EXPECT_FALSE(r.parseNameGotNull) << "an empty part goes as empty text";
}

struct DepthRow {
  const char* name;
  int delivered;
  bool transparency;
  TPixelFormat expected;
  friend void PrintTo(const DepthRow& row, std::ostream* os) { *os << row.name; }
};
const DepthRow kDepths[] = {{"ThirtyTwoWithTransparency", 32, true, pf32bit},
                            {"ThirtyTwoWithout", 32, false, pf24bit},
                            {"TwentyFourWithout", 24, false, pf24bit},
                            {"TwentyFourWithTransparency", 24, true, pf24bit}};

class ExtractBitDepth : public RoutineTest, public testing::WithParamInterface<DepthRow> {};

INSTANTIATE_TEST_SUITE_P(Delivered, ExtractBitDepth, testing::ValuesIn(kDepths), CaseName());

TEST_P(ExtractBitDepth, IsDecidedByTransparency) {
  const DepthRow& row = GetParam();
  Script script;
  script.picture.bitsPerPixel = row.delivered;
  ScopedScriptedShell shell(script);
  TBitmap bitmap;
  ASSERT_TRUE(ExtractShellThumbnail(kFile, bitmap, 64, 64, row.transparency));
  EXPECT_EQ(bitmap.PixelFormat(), row.expected);
  EXPECT_EQ(bitmap.Width(), 20);
  EXPECT_EQ(bitmap.Height(), 15);
  // Colours survive the reduction: pixel (3, 4) is blue 3, green 4, red 0x80.
  const int bytes = row.expected == pf32bit ? 4 : 3;
  const std::uint8_t* p = bitmap.ScanLine(0) + 3 * bytes;
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(p[2], 0x80);
}

class ExtractOle : public RoutineTest {};

// The call's own OLE initialisation spans every shell call it makes and every reference it
// gives back, whether or not the thread already had one (the application's, in the window).
TEST_F(ExtractOle, ShellCallsAndReleasesHappenInsideTheCallsOwnInitialisation) {
  struct Row {
    const char* what;
    Route route;
    std::function<void(Script&)> arrange;
    std::multiset<std::string> released;
  };
  const Row rows[] = {
      {"image factory", Route::kFactory, [](Script&) {}, {"Factory"}},
      {"image factory without a thumbnail", Route::kFactory, [](Script& s) { s.getImage = E_FAIL; }, {"Factory"}},
      {"extract image", Route::kExtract, [](Script&) {}, {"Desktop", "Folder", "Extractor"}},
      {"extract image, name part refused",
       Route::kExtract,
       [](Script& s) { s.parseName = E_FAIL; },
       {"Desktop", "Folder"}},
      {"extract image, location refused",
       Route::kExtract,
       [](Script& s) { s.location = E_FAIL; },
       {"Desktop", "Folder", "Extractor"}},
  };
  for (const bool appHasOle : {false, true}) {
    if (appHasOle) OleInitialize(nullptr);
    const int outside = OleInitializeDepthForTesting();
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (appHasOle ? ", thread already initialised" : ", bare thread"));
      ReportVersion(row.route == Route::kExtract ? kWindows2003 : kWindows10);
      Script script;
      row.arrange(script);
      ScopedScriptedShell shell(script);
      TBitmap bitmap;
      ExtractShellThumbnail(kFile, bitmap, 64, 64, true);
      const Record& r = shell.record();
      ASSERT_FALSE(r.calls.empty());
      for (std::size_t i = 0; i < r.calls.size(); ++i)
        EXPECT_EQ(r.callOleDepths[i], outside + 1) << r.calls[i] << " arrived outside the call's initialisation";
      EXPECT_EQ(std::multiset<std::string>(r.releases.begin(), r.releases.end()), row.released);
      for (std::size_t i = 0; i < r.releases.size(); ++i)
        EXPECT_EQ(r.releaseOleDepths[i], outside + 1) << r.releases[i] << " released after OleUninitialize";
      EXPECT_EQ(OleInitializeDepthForTesting(), outside);
    }
    if (appHasOle) OleUninitialize();
  }
}

TEST_F(ExtractOle, RepeatedCallsLeaveTheThreadsInitialisationAsItWas) {
  ScopedScriptedShell shell(Script{});
  for (const bool appHasOle : {false, true}) {
    if (appHasOle) OleInitialize(nullptr);
    const int depth = OleInitializeDepthForTesting();
    for (int i = 0; i < 3; ++i) {
      TBitmap bitmap;
      ExtractShellThumbnail(kFile, bitmap, 64, 64, i % 2 == 0);
      ReportVersion(i % 2 == 0 ? kWindows2003 : kWindows10);
      EXPECT_EQ(OleInitializeDepthForTesting(), depth);
    }
    if (appHasOle) OleUninitialize();
  }
}

// On a thread of the multithreaded apartment OleInitialize is refused; the call goes on
// regardless and leaves the thread's own COM initialisation standing.
TEST_F(ExtractOle, RunsOnAThreadOfTheMultithreadedApartment) {
  ScopedScriptedShell shell(Script{});
  bool result = false;
  HRESULT sameModeAfter = E_FAIL;
  HRESULT otherModeAfter = E_FAIL;
  std::thread worker([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    TBitmap bitmap;
    result = ExtractShellThumbnail(kFile, bitmap, 64, 64, true);
    // Still initialised, and still multithreaded: S_FALSE for the same mode, refused for the other.
    sameModeAfter = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(sameModeAfter)) CoUninitialize();
    otherModeAfter = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(otherModeAfter)) CoUninitialize();
    CoUninitialize();
  });
  worker.join();
  EXPECT_TRUE(result) << "the refused OleInitialize is not examined";
  EXPECT_TRUE(shell.record().Called("GetImage"));
  EXPECT_EQ(sameModeAfter, S_FALSE) << "the call undid the thread's own COM initialisation";
  EXPECT_EQ(otherModeAfter, RPC_E_CHANGED_MODE) << "the call changed the thread's apartment";
}

}  // namespace
}  // namespace gp::test
