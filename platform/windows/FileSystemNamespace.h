// The real namespace: the file system, with thumbnails from the providers.
#pragma once

#include "platform/windows/Shell32.h"

class FileSystemNamespace final : public ShellNamespace {
 public:
  HRESULT CreateItemFromParsingName(LPCWSTR path, REFIID riid, void** ppv) override;
  HRESULT GetDesktopFolder(IShellFolder** ppshf) override;
};
