#pragma once
// Window gates: which callers a command admits, checked by the dispatcher
// after the arguments are read, as a second check behind the permission
// table. The refusal is "Forbidden". A gate judges the call's window label
// and the URL of the document that sent the call (Call::page_url), not the
// window's current URL, which a navigation may already have changed.
#include <string_view>

#include "platform/result.h"
#include "platform/shell.h"
#include "platform/url/url.h"

namespace zavo {

enum class Gate {
    Local,           // one of the application's own pages
    CrmOrLocal,      // the CRM page in window `main`, or an app page
    MainCrmOrLocal,  // as CrmOrLocal, and the caller is window `main`
    MainCrm,         // the CRM page in window `main` only
};

namespace gates {

inline constexpr std::string_view kForbidden = "Forbidden";

// An app page: a URL of the application's own scheme, or one whose origin is
// exactly "http://" + the local host (no port).
bool is_app_page(const url::Url& page);

// The caller is one of the application's own pages.
Result<void> local(const platform::Call& call);
// The caller is the CRM page in window `main`, or an app page.
Result<void> crm_or_local(const platform::Call& call);
// The caller is window `main` showing the CRM.
Result<void> main_crm(const platform::Call& call);

// The check of one gate; a call without a page URL gets the platform's text.
Result<void> check(Gate gate, const platform::Call& call);

}  // namespace gates
}  // namespace zavo
