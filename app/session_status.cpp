#include "app/session_status.h"

namespace {

SessionStatus DescribeLink(const editor::SessionSnapshot& snapshot);

}  // namespace

SessionStatus DescribeSession(const editor::SessionSnapshot& snapshot, EditorPresence editor) {
    SessionStatus status = DescribeLink(snapshot);
    if (editor == EditorPresence::Replaced) status.text = "New editor not heard";
    if (editor == EditorPresence::Gone) status.text = "Editor gone";
    return status;
}

namespace {

SessionStatus DescribeLink(const editor::SessionSnapshot& snapshot) {
    SessionStatus status;
    switch (snapshot.m_nState) {
        case NotConnected: status.targetState = "NotConnected"; break;
        case Down: status.targetState = "Down"; break;
        case Stopped:
            status.targetState = "Halted";
            status.stopFile = snapshot.m_strSourceFile;
            status.stopLine = snapshot.m_nLine;
            break;
        case Running: status.targetState = "Running"; break;
    }
    if (snapshot.debuggingStopped) {
        status.linkState = "Stopped";
        status.text = "Debugging stopped";
        return status;
    }
    if (snapshot.awaitingAnswer) {
        // A Retry/Cancel box stands: nothing is tried until the user answers it.
        status.linkState = "NotResponding";
        status.text = "Waiting for your answer";
        return status;
    }
    switch (snapshot.linkState) {
        case LinkState::Closed:
            status.linkState = "Closed";
            status.text = "Not connected";
            return status;
        case LinkState::Connecting:
            status.linkState = "Connecting";
            status.text = "Connecting to " + snapshot.linkTarget + "...";
            return status;
        case LinkState::NotResponding:
            status.linkState = "NotResponding";
            status.text = "KESTRIX not responding - retrying";
            return status;
        case LinkState::Connected: status.linkState = "Connected"; break;
    }
    switch (snapshot.m_nState) {
        case NotConnected: status.text = "Connected"; break;
        case Down: status.text = "Connected - target down"; break;
        case Running: status.text = "Connected - running"; break;
        case Stopped:
            status.text = status.stopFile.empty()
                              ? std::string("Halted")
                              : "Halted at " + status.stopFile + ":" + std::to_string(status.stopLine);
            break;
    }
    return status;
}

}  // namespace
