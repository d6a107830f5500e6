#pragma once
// The application's identity: the package information the shell exposes.
#include <string>

namespace zavo::manifest {

struct Identity {
    std::string product_name;
    std::string version;     // semantic version; get_app_version returns it
    std::string identifier;  // names the configuration and log directories
    std::string package_name;
    std::string description;
    std::string authors;
};

Identity identity();

}  // namespace zavo::manifest
