/*
 * Sorts a Windows version record into one of the TImgOpSys values and keeps the answer in a single
 * settings object. The object is built on first use, which the namespace-level reference forces
 * during start-up, and its constructor runs the one query.
 */
#include "platform/imagepack/ImgGlobalSettings.h"

#include <memory>

TImgOpSys ClassifyOpSys(const OSVERSIONINFOW* info) {
  if (info == nullptr) return osUnknown;
  const DWORD major = info->dwMajorVersion;
  const DWORD minor = info->dwMinorVersion;
  if (info->dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && major == 4) {
    if (minor == 0) return osWin95;
    if (minor == 10) return osWin98;
    if (minor == 90) return osWinME;
  }
  if (info->dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (major == 4 && minor == 0) return osWinNT4;
    if (major == 5 && minor == 0) return osWin2000;
    if (major == 5 && minor == 1) return osWinXP;
    if (major == 5 && minor == 2) return osWin2003;
    if (major == 6 && minor == 0) return osWinVista;
    if (major == 6 && minor == 1) return osWin7;
    if (major == 6 && minor == 2) return osWin8;
    if (major == 10 && minor == 0) return info->dwBuildNumber <= 22000 ? osWin10 : osWin11;
  }
  // Pairs not listed above end here, such as NT 6.3.
  return osUnknown;
}

namespace {

TImgOpSys QueryOpSys() {
  OSVERSIONINFOW info{};
  // GetVersionExW requires the size to be filled in before the call.
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  return ClassifyOpSys(GetVersionExW(&info) ? &info : nullptr);
}

std::unique_ptr<TImgGlobalSettings>& Instance() {
  // A function-local static is built on the first call, so initialisers in other files may ask for
  // it in any order.
  static std::unique_ptr<TImgGlobalSettings> instance = std::make_unique<TImgGlobalSettings>();
  return instance;
}

// Created during start-up, before any window exists, as the pack's unit initialisation does.
[[maybe_unused]] const TImgGlobalSettings& startUp = ImgGlobalSettings();

}  // namespace

TImgGlobalSettings::TImgGlobalSettings() : opSys_(QueryOpSys()) {}

TImgGlobalSettings& ImgGlobalSettings() { return *Instance(); }

// Destroys the previous object, so references taken earlier must not be used afterwards.
void ResetImgGlobalSettingsForTesting() { Instance() = std::make_unique<TImgGlobalSettings>(); }
