// GLib's and WebKitGTK's own messages, written through our logger.
#include "platform/gtk/glib_log.h"

#include <fmt/format.h>
#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/log.h"

namespace zavo::platform::gtk {
namespace {

using log::Level;

// GLib marks a NUL-terminated value with length -1. Otherwise length is the byte count, and the
// text need not end in NUL.
std::string_view field_text(const GLogField& field) {
    const char* text = static_cast<const char*>(field.value);
    if (!text) return {};
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

// The most severe flag wins, so WARNING together with INFO gives Warn. DEBUG and any flag not
// listed fall to Debug.
Level from_glib(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
    return Level::Debug;
}

GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        // Fields may come in any order, and a later duplicate key replaces an earlier one.
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    }
    const std::string_view target = domain.starts_with("WebKit") ? log::kWebViewTarget : log::kWindowingTarget;
    const Level level = from_glib(flags);
    // Checked before formatting, so disabled messages build no string. They are still reported as
    // handled, so GLib writes nothing itself.
    if (!log::enabled(level, target)) return G_LOG_WRITER_HANDLED;
    log::write(level, target, domain.empty() ? std::string(message) : fmt::format("{}: {}", domain, message));
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_messages() {
    static std::once_flag once;
    // call_once makes repeated calls harmless. The writer stays installed for the rest of the
    // process.
    std::call_once(once, [] { g_log_set_writer_func(glib_writer, nullptr, nullptr); });
}

}  // namespace zavo::platform::gtk
