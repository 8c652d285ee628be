/*
 * Selects the process-wide context, the one a Scope installed or else a default built on first
 * use; each Scope keeps the context it displaced, so nested scopes must end in reverse order.
 */
#include <atomic>

#include "link/ksx_context_impl.h"
#include "link/recording_transport.h"
#include "link/socket_transport.h"

namespace ksx {
namespace {

// The installed context; null means the default one.
std::atomic<KsxContext*> g_current{nullptr};

}  // namespace

KsxContext::KsxContext() : KsxContext(TraceIfAsked(std::make_shared<SocketTransport>())) {}

KsxContext::KsxContext(std::shared_ptr<DatagramTransport> transport)
    : impl_(std::make_unique<Impl>(std::move(transport))) {}

KsxContext::~KsxContext() = default;

void KsxContext::SetWaits(const LinkWaits& waits) { impl_->link.SetWaits(waits); }

LinkWaits KsxContext::Waits() const { return impl_->link.Waits(); }

KsxContext& KsxContext::Current() {
    if (KsxContext* current = g_current.load()) return *current;
    // Built once even if several threads arrive here first, and only if no context was installed.
    static KsxContext defaultContext;
    return defaultContext;
}

KsxContext::Scope::Scope(KsxContext& context) : previous_(g_current.exchange(&context)) {}

KsxContext::Scope::~Scope() { g_current.store(previous_); }

}  // namespace ksx
