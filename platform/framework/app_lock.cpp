/*
 * Keeps the lock count in one atomic, so concurrent calls lose no update.
 */
#include "platform/framework/app_lock.h"

#include <atomic>

namespace {

std::atomic<long> g_appLocks{0};

}  // namespace

void AfxOleLockApp() { ++g_appLocks; }
void AfxOleUnlockApp() { --g_appLocks; }
long AfxOleLockCount() { return g_appLocks.load(); }
