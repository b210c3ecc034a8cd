/*
 * Checks the Windows-style layer the program uses for OLE set-up, task memory, item id lists, wide
 * text and the shell's desktop folder. The tests are independent, but the last follows one path
 * through several parts: text is parsed into an item id list, the list is bound to a folder, and
 * that folder is asked for a thumbnail extractor. Lists handed out as raw pointers go straight
 * into UniqueItemIdList, which owns them from then on.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/windows/ItemIdList.h"
#include "platform/windows/Ole32.h"
#include "platform/windows/Shell32.h"

namespace {

TEST(Ole, InitialisationIsCountedPerThreadAndRefusedInTheMultithreadedApartment) {
  // Initialisation belongs to a thread, so each half runs on a fresh one, starting at depth 0 and
  // leaving the test runner's own thread untouched.
  std::thread([] {
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    // S_FALSE is still a success and adds to the depth, so it needs its own OleUninitialize.
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    EXPECT_EQ(OleInitializeDepthForTesting(), 2);
    OleUninitialize();
    OleUninitialize();
    OleUninitialize();  // one too many does nothing
    EXPECT_EQ(OleInitializeDepthForTesting(), 0);
  }).join();
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);
    // The refused call added nothing, so only CoInitializeEx has to be balanced below.
    EXPECT_EQ(OleInitializeDepthForTesting(), 0);
    CoUninitialize();
  }).join();
}

TEST(TaskMemory, CountsLiveBlocksAndIgnoresForeignFrees) {
  // Counts are compared with this starting value, so blocks already live elsewhere do not matter.
  const long before = CoTaskMemLiveBlockCount();
  void* block = CoTaskMemAlloc(10);
  EXPECT_EQ(CoTaskMemLiveBlockCount(), before + 1);
  int local = 0;
  CoTaskMemFree(&local);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(CoTaskMemLiveBlockCount(), before + 1);
  CoTaskMemFree(block);
  EXPECT_EQ(CoTaskMemLiveBlockCount(), before);
}

TEST(ItemIdLists, HoldOneNameOrNone) {
  UniqueItemIdList empty(MakeEmptyItemIdList());
  EXPECT_TRUE(IsEmptyItemIdList(empty.get()));
  EXPECT_FALSE(SingleItemName(empty.get()));
  UniqueItemIdList item(MakeItemIdList("/tmp/a b.png"));
  EXPECT_FALSE(IsEmptyItemIdList(item.get()));
  EXPECT_EQ(SingleItemName(item.get()), "/tmp/a b.png");
  // An item's size field has 16 bits, at most 65535 bytes, which 70000 characters exceed.
  EXPECT_EQ(MakeItemIdList(std::string(70000, 'x')), nullptr) << "too long for one item";
}

TEST(WideText, RoundTripsThroughTheFileSystemsBytes) {
  const std::string path = "/tmp/\xC3\xA9t\xC3\xA9/\xF0\x9F\x8E\xAC clip.mp4";  // é, 🎬
  const WideString wide = FileSystemToWide(path);
  EXPECT_EQ(wide, u"/tmp/\u00e9t\u00e9/\U0001F3AC clip.mp4");
  EXPECT_EQ(WideToFileSystem(wide), path);
}

TEST(WideText, NamesThatAreNotUtf8SurviveTheRoundTripByteForByte) {
  const std::string names[] = {
      "/tmp/\xFF\xFE.png",          // bytes that never start a sequence
      "/tmp/caf\xE9.png",           // Latin-1 text
      "/tmp/\xC0\x80.png",          // overlong NUL
      "/tmp/\xE0\x80\xAF",          // overlong slash
      "/tmp/\xED\xA0\x80x",         // an encoded surrogate
      "/tmp/\xF4\x90\x80\x80",      // beyond U+10FFFF
      "/tmp/\xE2\x82",              // cut short at the end
      "/tmp/\xC3\xA9\xFF\xC3\xA9",  // valid text around a stray byte
  };
  for (const std::string& name : names) {
    const WideString wide = FileSystemToWide(name);
    EXPECT_EQ(WideToFileSystem(wide), name) << ::testing::PrintToString(name);
  }
  // The escape is 0xDC00 plus the byte, so 0xFF becomes the lone low surrogate 0xDCFF, which valid
  // UTF-8 never yields.
  EXPECT_EQ(FileSystemToWide("a\xFF"), u"a\xDCFF") << "a stray byte is kept as an escape, not as text";
  EXPECT_NE(FileSystemToWide("\xC0\x80"), FileSystemToWide(std::string(1, '\0')));
  // 0xD800 lies outside the escapes' range, so it becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(WideToFileSystem(u"\xD800x"), "\xEF\xBF\xBDx") << "an unpaired high surrogate is no byte";
}

TEST(DesktopFolder, ParsesEmptyTextAsItselfAndAWholePathAsItsItem) {
  ComPtr<IShellFolder> desktop;
  ASSERT_EQ(SHGetDesktopFolder(desktop.Put()), S_OK);
  WideString empty;
  LPITEMIDLIST parsed = nullptr;
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, empty.data(), nullptr, &parsed, nullptr), S_OK);
  // Ownership moves here before parsed is reused for the next result.
  UniqueItemIdList self(parsed);
  ComPtr<IShellFolder> bound;
  ASSERT_EQ(desktop->BindToObject(self.get(), nullptr, IID_IShellFolder, bound.PutVoid()), S_OK);
  WideString tmp = u"/tmp";
  ASSERT_EQ(bound->ParseDisplayName(nullptr, nullptr, tmp.data(), nullptr, &parsed, nullptr), S_OK);
  UniqueItemIdList tmpItem(parsed);
  ComPtr<IShellFolder> tmpFolder;
  EXPECT_EQ(bound->BindToObject(tmpItem.get(), nullptr, IID_IShellFolder, tmpFolder.PutVoid()), S_OK);
  ComPtr<IUnknown> extractor;
  PCUITEMID_CHILD items[] = {tmpItem.get()};
  EXPECT_EQ(bound->GetUIObjectOf(nullptr, 1, items, IID_IExtractImage, nullptr, extractor.PutVoid()), E_NOINTERFACE)
      << "a folder has no thumbnail extractor";
  WideString missing = u"/no/such/file.png";
  EXPECT_EQ(bound->ParseDisplayName(nullptr, nullptr, missing.data(), nullptr, &parsed, nullptr),
            HRESULT_FILE_NOT_FOUND);
  // Before the failed call parsed still pointed at the list tmpItem owns, so null shows that
  // failure clears the result.
  EXPECT_EQ(parsed, nullptr);
}

}  // namespace
