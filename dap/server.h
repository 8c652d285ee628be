// Serves one DAP client on a connection: reads its messages, hands them to a DapSession with a
// fresh session backend, and ends when the client is done, the stream ends or its framing breaks.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

#include "dap/session_backend.h"
#include "dap/transport.h"

namespace dap {

enum class ServeResult {
    kDone,          // disconnect or terminate was answered
    kEndOfStream,   // the client closed the stream (or it failed)
    kBrokenHeader,  // a header could not be read; the reason went to `errors`
};

// Blocks until the client is done. The session with KESTRIX is ended before it returns.
ServeResult Serve(Connection& connection, std::unique_ptr<SessionBackend> backend,
                  const std::filesystem::path& workingFolder, std::ostream& errors);

}  // namespace dap
