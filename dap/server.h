// Serves one DAP client on a connection: reads its messages, hands them to a DapSession with a
// fresh session backend, and ends when the client is done, the stream ends, its framing breaks,
// it stays silent too long before initialize or it falls too far behind in reading.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "dap/session_backend.h"
#include "dap/trace.h"
#include "dap/transport.h"

namespace dap {

enum class ServeResult {
    kDone,          // disconnect was answered
    kEndOfStream,   // the client closed the stream (or it failed)
    kBrokenHeader,  // a header could not be read; the reason went to `errors`
    kSilent,        // no initialize within the wait; said on `errors`
    kBehind,        // the client read so little that the outbound queue's bounds were passed; said on `errors`
};

struct ServeOptions {
    // How long a client may take to send initialize (unset: for ever).
    std::optional<std::chrono::milliseconds> initializeWait;
    Trace* trace = nullptr;  // every message both ways, if set
};

// Blocks until the client is done. The session with KESTRIX is ended before it returns, and every
// message queued for the client has been written (or the client is gone).
ServeResult Serve(Connection& connection, std::unique_ptr<SessionBackend> backend,
                  const std::filesystem::path& workingFolder, std::ostream& errors, const ServeOptions& options = {});

}  // namespace dap
