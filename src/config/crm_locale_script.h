#pragma once
// The small script that tells an open CRM page that the application's
// language changed: it stores the locale under "crm-locale" and fires a
// "storage" event, so the page's own listeners switch at once.
#include <string>
#include <string_view>

namespace zavo {

// The script for `locale`; any value other than "ru", "am" or "en" gives the
// script for "ru". It acts only while the page is on the CRM origin.
std::string crm_locale_script(std::string_view locale);

}  // namespace zavo
