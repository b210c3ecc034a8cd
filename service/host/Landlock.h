// Landlock for a worker: reads of the listed files and folders, nothing else, on every ABI the
// kernel has (truncation from ABI 3, device ioctls from 5, TCP from 4, signals and abstract
// sockets outside the worker from 6).
#pragma once

#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace gp::thumbhost {

// The ABI the kernel offers, 0 without Landlock.
int KernelLandlockAbi();

// A ruleset granting read access to readablePaths (paths that do not exist are skipped); empty
// when the kernel refused one.
UniqueFd MakeReadOnlyRuleset(int abi, const std::vector<std::string>& readablePaths);

// Adds one regular file (opened by the caller) to the ruleset, without its folder.
bool GrantFile(int ruleset, int fileFd);

bool RestrictSelf(int ruleset);

}  // namespace gp::thumbhost
