// Where the link writes its log lines (pool mode only). The application connects this to its log;
// until then the lines go nowhere. Process-wide; may be set from any thread, and the hook is called
// on the thread that runs the link.
#pragma once

#include <functional>
#include <string>

namespace ksx {

using LinkLogHook = std::function<void(const std::string&)>;

// Sets the hook (an empty function disables logging). Returns the previous hook.
LinkLogHook SetLinkLog(LinkLogHook hook);
// Hands one line to the hook, if one is set.
void WriteLinkLog(const std::string& line);

}  // namespace ksx
