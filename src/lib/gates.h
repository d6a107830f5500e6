#pragma once
// Window gates: the first step of every command body, a second check behind
// the permission table. The refusal is "Forbidden".
#include <string_view>

#include "platform/result.h"
#include "platform/shell.h"
#include "platform/url.h"

namespace zavo::gates {

inline constexpr std::string_view kForbidden = "Forbidden";

// An app page: a URL of the application's own scheme, or one whose origin is
// exactly "http://" + the local host (no port).
bool is_app_page(const url::Url& page);

// The caller is one of the application's own pages.
Result<void> local(const platform::Window& caller);
// The caller is the CRM page in window `main`, or an app page.
Result<void> crm_or_local(const platform::Window& caller);

}  // namespace zavo::gates
