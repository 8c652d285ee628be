/*
 * Runs the read loop for one client. Bytes from the connection pass through a FrameReader, each
 * whole body goes to a DapSession, and the answers return through an Outbox that writes to the
 * same connection. However the loop ends, the session is ended before the result is returned.
 */
#include "dap/server.h"

#include "dap/dap_session.h"
#include "dap/framing.h"
#include "dap/messages.h"

namespace dap {

ServeResult Serve(Connection& connection, std::unique_ptr<SessionBackend> backend,
                  const std::filesystem::path& workingFolder, std::ostream& errors) {
    Outbox outbox([&connection](std::string_view frame) { return connection.Write(frame); });
    DapSession session(outbox, *backend, workingFolder);
    FrameReader reader;
    char buffer[64 * 1024];
    ServeResult result = ServeResult::kEndOfStream;
    for (;;) {
        const long n = connection.Read(buffer, sizeof buffer);
        if (n <= 0) break;
        reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        // One read can complete several messages or none. Bodies left after the session has
        // finished are not handled.
        while (auto body = reader.Next()) {
            session.HandleBody(*body);
            if (session.Finished()) break;
        }
        if (session.Finished()) {
            result = ServeResult::kDone;
            break;
        }
        // Tested after the inner loop, so whole messages that came before the bad header are still
        // handled.
        if (reader.Broken()) {
            errors << "pontiva-dap: broken message header: " << reader.Error() << "\n" << std::flush;
            result = ServeResult::kBrokenHeader;
            break;
        }
    }
    session.End();
    return result;
}

}  // namespace dap
