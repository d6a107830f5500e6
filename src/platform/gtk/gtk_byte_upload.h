#pragma once
// Bytes sent ahead of a call: a page's relay posts them to the "ipc" scheme
// under its document's token, and the call that uses them names the id it
// got back. The same windows may take the answer of a call without
// arguments as a response body there. Internal to platform/gtk; main thread.
#include <webkit2/webkit2.h>

#include <string>

#include "platform/shell.h"

namespace zavo::platform::gtk {

class GtkShell;
class GtkWin;

inline constexpr const char* kByteScheme = "ipc";
// The argument that names the id, in place of the byte array itself.
inline constexpr const char* kBytesIdKey = "bytes";

void register_byte_scheme(GtkShell& shell, WebKitWebContext* context);

// The document of `window` that owned `token` is gone: so are its bytes.
void forget_document_bytes(const GtkWin& window, const std::string& token);

// Puts the bytes that `call` names by id into Call::bytes, taking them out
// of the store; fails for an id that this document did not get, or got and
// used, or let expire.
Result<void> take_sent_bytes(const ShellConfig& config, const GtkWin& window, Call& call);

}  // namespace zavo::platform::gtk
