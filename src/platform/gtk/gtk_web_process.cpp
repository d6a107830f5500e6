// A window whose web process ended: without a new page it would keep the
// dead page's last picture, answer no click and run none of its scripts
// (a CRM page would stop printing its kitchen tickets without a word).
#include <string_view>

#include "platform/gtk/gtk_shell.h"
#include "platform/log.h"

namespace zavo::platform::gtk {
namespace {

// A page that takes its process down again this soon after it was loaded
// anew is not loaded a third time: the window goes to its first page.
constexpr gint64 kRecoveryQuietMicros = gint64{10} * G_USEC_PER_SEC;

std::shared_ptr<GtkWin> self_of(gpointer data) { return static_cast<std::weak_ptr<GtkWin>*>(data)->lock(); }

std::string_view reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed or was killed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "the application ended it";
    }
    return "unknown reason";
}

}  // namespace

void GtkWin::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto self = self_of(data);
    if (!self || self->destroyed_ || !self->options_.reload_when_web_process_ends) return;
    {
        // The page that listened is gone.
        std::lock_guard lock(self->mutex_);
        self->listeners_.clear();
    }
    const gint64 now = g_get_monotonic_time();
    const bool again_soon = self->last_recovery_ && now - *self->last_recovery_ < kRecoveryQuietMicros;
    self->last_recovery_ = now;
    const char* shown = webkit_web_view_get_uri(view);
    const bool same_page = shown && *shown && !again_soon;
    log::warn(log::kWebViewTarget, "the web process of window `{}` ended ({}); loading its {} again", self->label(),
              reason_text(reason), same_page ? "page" : "first page");
    // A page that cannot be loaded now fails as any load does: window
    // `main` then goes to its start page, which shows the offline state.
    const std::string target = same_page ? std::string(shown) : self->options_.url;
    webkit_web_view_load_uri(view, target.c_str());
}

}  // namespace zavo::platform::gtk
