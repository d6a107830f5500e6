#pragma once
// Routes GLib's log writer (GTK, WebKitGTK) into our logger: WebKit domains
// under the web-view target, the rest under the windowing target.
namespace zavo::platform::gtk {

void route_glib_messages();

}  // namespace zavo::platform::gtk
