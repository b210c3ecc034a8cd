// The files a drawing refers to, granted one by one to the worker that draws it. The shell names
// them from the document itself (FilesReferencedBy: our own reading, before any decoder runs),
// opens each beneath the document's own folder, so that neither a link nor ".." leads out of it,
// and sends them with the request; the worker binds each at its path in its own root and grants
// it alone in its Landlock rules. Never a folder: nothing else of the folder is there.
#pragma once

#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace gp::thumbhost {

struct Request;

struct GrantedFile {
  std::string path;  // absolute, as the drawing names it ("." and ".." resolved)
  UniqueFd fd;       // read-only, a regular file
};

// The name the kernel knows a descriptor by; empty when it has none.
std::string KernelNameOf(int fd);

// The regular files the opened document refers to that lie beneath folderFd (O_PATH), the
// folder the kernel names as the document's own, and not in a hidden folder or hidden
// themselves; at most kMaxGrantedFiles, their paths within kGrantedPathBytes. Empty for files
// that refer to none, or when folderFd is not that folder.
std::vector<GrantedFile> GrantReferencedFiles(int fileFd, int folderFd);

// Writes the grants' paths into the request; their descriptors go after the pixels' slot.
void DescribeGrants(const std::vector<GrantedFile>& grants, Request& request);

// The grants a request describes, given the descriptors that came with it (those after the
// pixels' slot, moved out of fds); false when paths and descriptors do not match.
bool TakeGrants(const Request& request, std::vector<UniqueFd>& fds, std::vector<GrantedFile>& grants);

}  // namespace gp::thumbhost
