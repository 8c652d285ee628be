// The inside of a KsxContext: everything the remote calls keep between calls. Included by the link's
// own sources and by tests that look at the link under a context.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "link/ksx.h"
#include "link/link.h"
#include "link/wire.h"

namespace ksx {

struct KsxContext::Impl {
    explicit Impl(std::shared_ptr<DatagramTransport> transport) : link(std::move(transport)) {}

    Link link;
    // The request record of every remote call: length word, LINK_TRANSMIT, the request message.
    // It keeps the last request so that it can be sent again unchanged.
    std::array<std::uint8_t, 3 + wire::kMaxRequest> request{};
    // The reply record that LINK_RECEIVE fills: status word, then the reply message area.
    std::vector<std::uint8_t> reply = std::vector<std::uint8_t>(wire::kReceiveRecordSize, 0);
    // Request and result record of KsxSetOption, the open of KsxInit and the close of KsxClose.
    std::vector<std::uint8_t> setup = std::vector<std::uint8_t>(2 + 1024, 0);

    std::uint8_t messageId = 0;
    int lastToggle = -1;  // 0 or wire::kToggleBit of the last accepted reply; -1 none
    // After a receive failed the numbers are set anew at once. When that gets no answer, the next
    // call tries once more first (resyncOwed); when that fails too, the session counts as lost:
    // calls fail at once until KsxClose or KsxInit.
    bool sessionLost = false;
    bool resyncOwed = false;
    std::uint64_t resynchronisations = 0;  // successful recoveries
    bool initialised = false;
    std::string linkErrorText;
    std::function<void(std::int32_t)> notificationCallback;
};

}  // namespace ksx
