// The component library's picture-open dialog over Qt's file dialog.
#pragma once

#include <functional>
#include <string>

#include "platform/vcl/Controls.h"
#include "platform/windows/WinTypes.h"

class QFileDialog;

class TOpenPictureDialog : public TObject {
 public:
  // The dialog runs owned by owner's window. Filter starts with every picture format Qt reads.
  explicit TOpenPictureDialog(TControl* owner);

  // Entries in description|pattern form joined by "|"; patterns within an entry joined by ";".
  std::string Filter() const { return filter_; }
  void SetFilter(const std::string& filter) { filter_ = filter; }

  // Modal; opens on the first filter entry and confirms one existing file. True when confirmed.
  bool Execute();
  // The confirmed file's full path.
  WideString FileName() const { return fileName_; }

  // For tests: hook gets the configured dialog in place of showing it and answers whether
  // the user confirmed (after choosing a file with selectFile).
  void SetExecuteHookForTesting(std::function<bool(QFileDialog&)> hook) { executeHook_ = std::move(hook); }

 private:
  TControl* owner_;
  std::string filter_;
  WideString fileName_;
  std::function<bool(QFileDialog&)> executeHook_;
};
