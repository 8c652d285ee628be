// The framework's application lock: while it is held the server must not end. Counted; any
// thread. Qt-free, like the command-line parsers and the COM module.
#pragma once

void AfxOleLockApp();
void AfxOleUnlockApp();
long AfxOleLockCount();
