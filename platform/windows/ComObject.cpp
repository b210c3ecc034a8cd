/*
 * Keeps the atomic process-wide tally that ComObject's constructor and destructor adjust.
 */
#include <atomic>

#include "platform/windows/Com.h"

namespace {
std::atomic<long> liveObjects{0};
}

long ComLiveObjectCount() { return liveObjects.load(); }

void com_detail::CountObject(int delta) { liveObjects += delta; }
