/*
 * Keeps one process-wide log hook behind a mutex; each line goes to a copy taken under the lock,
 * so the hook runs unlocked and may call SetLinkLog itself.
 */
#include "link/link_log.h"

#include <mutex>

namespace ksx {
namespace {

std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}

LinkLogHook& Hook() {
    static LinkLogHook hook;
    return hook;
}

}  // namespace

LinkLogHook SetLinkLog(LinkLogHook hook) {
    std::lock_guard lock(HookMutex());
    std::swap(Hook(), hook);
    return hook;
}

void WriteLinkLog(const std::string& line) {
    LinkLogHook hook;
    {
        std::lock_guard lock(HookMutex());
        hook = Hook();
    }
    if (hook) hook(line);
}

}  // namespace ksx
