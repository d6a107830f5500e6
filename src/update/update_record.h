#pragma once
// What a successful update check hands over when it finds a newer version.
// Filled in with the self-update work.
namespace zavo {

struct UpdateRecord {};

}  // namespace zavo
