#include "dap/server.h"

#include "dap/dap_session.h"
#include "dap/framing.h"
#include "dap/messages.h"

namespace dap {

namespace {

// How long the last responses and events may take to reach a client at the end.
constexpr std::chrono::seconds kLastWritesWait(5);

}  // namespace

ServeResult Serve(Connection& connection, std::unique_ptr<SessionBackend> backend,
                  const std::filesystem::path& workingFolder, std::ostream& errors, const ServeOptions& options) {
    Trace* trace = options.trace;
    Outbox outbox([&connection](std::string_view frame) { return connection.Write(frame); },
                  [trace](std::string_view body) {
                      if (trace) trace->Record(Trace::kToClient, body);
                  },
                  // Ends the reads and writes at once; the loop below says why.
                  [&connection] { connection.Close(); });
    DapSession session(outbox, *backend, workingFolder);
    FrameReader reader;
    char buffer[64 * 1024];
    ServeResult result = ServeResult::kEndOfStream;
    const auto begun = std::chrono::steady_clock::now();
    for (;;) {
        std::optional<std::chrono::milliseconds> wait;
        if (options.initializeWait && !session.Initialized()) {
            wait = *options.initializeWait -
                   std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
            if (wait->count() < 0) wait = std::chrono::milliseconds(0);
        }
        const long n = connection.Read(buffer, sizeof buffer, wait);
        if (n == Connection::kTimedOut) {
            errors << "pontiva-dap: no initialize within " << options.initializeWait->count() / 1000
                   << " s: the client is dropped\n"
                   << std::flush;
            result = ServeResult::kSilent;
            break;
        }
        if (n <= 0 || outbox.FellBehind()) break;
        reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        while (auto body = reader.Next()) {
            if (trace) trace->Record(Trace::kFromClient, *body);
            session.HandleBody(*body);
            if (session.Finished() || outbox.FellBehind()) break;
        }
        if (outbox.FellBehind()) break;
        if (session.Finished()) {
            result = ServeResult::kDone;
            break;
        }
        if (reader.Broken()) {
            errors << "pontiva-dap: broken message header: " << reader.Error() << "\n" << std::flush;
            result = ServeResult::kBrokenHeader;
            break;
        }
    }
    if (outbox.FellBehind()) {
        errors << "pontiva-dap: the client reads too little: more than " << kMaxQueuedMessages << " messages or "
               << kMaxQueuedBytes << " bytes wait for it; its connection is ended\n"
               << std::flush;
        result = ServeResult::kBehind;
    }
    // The last answers first: taking the session down may take a moment. A client that reads
    // nothing more must not hold the adapter: its connection is closed, which ends the writes.
    if (!outbox.Flush(kLastWritesWait)) connection.Close();
    session.End();
    if (!outbox.Flush(kLastWritesWait)) connection.Close();
    connection.Close();
    return result;
}

}  // namespace dap
