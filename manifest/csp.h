#pragma once
// Content security policy served with every local HTML page.
#include <string>

namespace zavo::manifest {

// The full policy text: directives joined by "; ", sources by single spaces,
// with the receipt renderer's and the front-end script's hashes (in that
// order) appended to script-src.
std::string content_security_policy();

}  // namespace zavo::manifest
