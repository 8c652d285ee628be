/*
 * Hands out the process's EditorContext through an atomic pointer: the installed one, which its
 * installer must keep alive, or a built-in one created on first use.
 */
#include "editor/editor_context.h"

#include <atomic>

namespace {

EditorContext& BuiltInContext() {
    static EditorContext context;
    return context;
}

std::atomic<EditorContext*> g_installedContext{nullptr};

}  // namespace

EditorContext& TheEditorContext() {
    EditorContext* context = g_installedContext.load(std::memory_order_acquire);
    return context ? *context : BuiltInContext();
}

void SetTheEditorContext(EditorContext* context) { g_installedContext.store(context, std::memory_order_release); }
