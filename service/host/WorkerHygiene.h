// What a worker holds of its caller, cut to nothing: the terminal, the session, the keyring,
// the environment and every descriptor it was not given for its request.
#pragma once

#include <vector>

namespace gp::thumbhost {

// Descriptors 0-2 on /dev/null, a new session (no controlling terminal, no signal from the
// caller's), and an anonymous session keyring in place of the caller's. False when /dev/null
// cannot be opened or a step is refused. keepStderr only for tests (see Sandbox.cpp).
bool LeaveCallersSession(bool keepStderr);

// Keeps of the environment only what a decoder reads: the locale (LANG, LANGUAGE, LC_*),
// fontconfig's (FONTCONFIG_*, FC_*), our own GLIMMERPANE_*, and what tools preload (LD_PRELOAD
// and the sanitizers' options). The caller's tokens (D-Bus, SSH agent, Kerberos, XDG runtime
// folder, HOME) stay behind, and so do GIO's module folders: GIO_MODULE_DIR names
// kNoGioModuleFolder, so that GIO loads no module in a worker.
void KeepDecoderEnvironment();

inline constexpr char kNoGioModuleFolder[] = "/proc/self/no-gio-modules";

// Closes every descriptor but those in keep (negative ones are ignored).
void CloseAllBut(const std::vector<int>& keep);

}  // namespace gp::thumbhost
