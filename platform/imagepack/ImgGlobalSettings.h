// The image pack's global settings: the Windows generation, classified once at start-up.
#pragma once

#include "platform/windows/Kernel32.h"

enum TImgOpSys {
  osWin95,     // 0
  osWin98,     // 1
  osWinME,     // 2
  osWinNT4,    // 3
  osWin2000,   // 4
  osWinXP,     // 5
  osWin2003,   // 6
  osWinVista,  // 7
  osWin7,      // 8
  osWin8,      // 9
  osWin10,     // 10
  osWin11,     // 11
  osUnknown,   // 12
};

// The classification of a version record; nullptr stands for a failed query.
TImgOpSys ClassifyOpSys(const OSVERSIONINFOW* info);

class TImgGlobalSettings {
 public:
  TImgGlobalSettings();  // asks GetVersionExW once
  TImgOpSys OpSys() const { return opSys_; }

 private:
  TImgOpSys opSys_;
};

// The one settings object, created while the program starts.
TImgGlobalSettings& ImgGlobalSettings();
// For tests: classify again, after the reported version was changed.
void ResetImgGlobalSettingsForTesting();
