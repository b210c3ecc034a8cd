// What the shell's thumbnail handlers deliver, the same on both routes: the file's picture
// fitted into the requested box, as a 32-bit blue-green-red-alpha section.
#pragma once

#include <string>

#include "platform/windows/Gdi32.h"

// Row order of a delivered thumbnail section (why: see ThumbnailSection.cpp).
bool ThumbnailSectionIsTopDown(SIZE requested);

// Runs the thumbnail providers on the file at path (file-system bytes) in the thumbnail host, or
// the desktop's installed thumbnailer for a file they do not take, behind the cache. S_OK with a
// section that now belongs to the caller; a failure code when the file has no thumbnail.
HRESULT MakeThumbnailSection(const std::string& path, SIZE requested, HBITMAP* section);
