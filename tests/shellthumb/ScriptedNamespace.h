// A namespace whose every answer a test decides, standing in for the file system's, and that
// records what the routines asked of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/windows/Shell32.h"

namespace gp::test {

// A section the scripted shell hands out: pixel (x, y) of the picture is
// blue x, green y, red 0x80 and alpha (x + y) % 256, unless alpha is fixed.
struct ScriptedPicture {
  int width = 20;
  int height = 15;
  int bitsPerPixel = 32;
  int fixedAlpha = -1;  // 0..255 gives every pixel that alpha
  // Like the real shell: rows stored top first, the header's sign chosen by the requested size.
  bool followShellRowOrder = true;
  bool topDown = true;         // used when followShellRowOrder is false
  bool invalidHandle = false;  // hand out a handle no bitmap can adopt
  bool nullHandle = false;     // answer success without a bitmap
};

struct Script {
  // Image-factory route
  HRESULT createItem = S_OK;
  HRESULT getImage = S_OK;
  // Extract-image route
  HRESULT desktop = S_OK;
  HRESULT parseFolder = S_OK;
  bool listDespiteParseFailure = false;  // a failing parse that still returns a list
  HRESULT bind = S_OK;
  HRESULT parseName = S_OK;
  HRESULT uiObject = S_OK;
  bool noExtractor = false;  // GetUIObjectOf succeeds without one
  HRESULT location = S_OK;
  HRESULT extract = S_OK;
  ScriptedPicture picture;
};

struct Record {
  std::vector<std::string> calls;     // in order
  std::vector<int> callOleDepths;     // the calling thread's OLE depth as each call arrived
  std::vector<std::string> releases;  // the scripted objects, in the order their last reference went
  std::vector<int> releaseOleDepths;  // the thread's OLE depth at each of those releases
  std::vector<std::u16string> names;  // every display or parsing name passed
  std::vector<SIZE> sizes;            // every size passed to GetImage or GetLocation
  SIIGBF imageFlags = -1;
  DWORD locationCapacity = 0, locationPriority = 99, locationDepth = 0, locationFlags = 0;
  bool parseNameGotNull = false;
  bool Called(const std::string& name) const;
  void NoteCall(const std::string& name);
  void NoteRelease(const std::string& name);
};

class ScriptedNamespace final : public ShellNamespace {
 public:
  explicit ScriptedNamespace(Script script) : script_(std::move(script)), record_(std::make_shared<Record>()) {}
  HRESULT CreateItemFromParsingName(LPCWSTR path, REFIID riid, void** ppv) override;
  HRESULT GetDesktopFolder(IShellFolder** ppshf) override;
  const Record& record() const { return *record_; }

 private:
  Script script_;
  std::shared_ptr<Record> record_;
};

// Installs a scripted namespace for the life of the object, and puts the real one back after.
class ScopedScriptedShell {
 public:
  explicit ScopedScriptedShell(Script script);
  ~ScopedScriptedShell();
  const Record& record() const { return shell_->record(); }

 private:
  std::shared_ptr<ScriptedNamespace> shell_;
};

// Makes a section of the scripted picture for a request of the given size.
HBITMAP MakeScriptedSection(const ScriptedPicture& picture, SIZE requested);

// Counts of everything a call may take, to compare before and after.
struct ResourceCounts {
  long comObjects, taskBlocks, sections;
  int oleDepth;
  static ResourceCounts Now();
  bool operator==(const ResourceCounts&) const = default;
};

}  // namespace gp::test
