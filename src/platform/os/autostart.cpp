/*
 * Builds and manages the per-user launch-at-login entry. launch_at_login looks up the entry path
 * under the configuration home and the canonical executable path once, and wraps them in an
 * XdgAutostart. If either lookup fails, the returned object still exists, but every call on it
 * fails with that text. XdgAutostart treats the entry file's presence as the on state: enable
 * writes the text from desktop_entry, disable deletes the file, and is_enabled tests for it. The
 * escaping helpers turn a path into the Exec value and plist fields into XML text.
 */
#include "platform/os/autostart.h"

#include <memory>

#include "platform/os/atomic_file.h"
#include "platform/os/paths.h"

namespace zavo::os {
namespace {

namespace fs = std::filesystem;

// Inside a quoted Exec argument, these four are escaped with a backslash.
std::string quote_argument(std::string_view argument) {
    // Each of the four characters gets a backslash before it, and the whole is wrapped in quotes,
    // so /opt/$x becomes "/opt/\$x".
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Exec is a string value: field-code percent signs are doubled, then the
// general escapes apply (a backslash becomes two, line breaks and tabs
// become \n, \r and \t).
std::string string_value(std::string_view text) {
    // Backslashes added by quote_argument are doubled here too: the path a\b becomes "a\\b" after
    // quoting and "a\\\\b" after this step, and /opt/50%/app becomes "/opt/50%%/app".
    std::string out;
    for (char c : text) {
        switch (c) {
            case '%':
                out += "%%";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Only &, < and > are escaped, which is enough for text between tags; quotes pass through
// unchanged, so the result is fit only for element content.
std::string xml_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The service for this process; a failure to find its places is kept and
// reported by every operation.
class ProcessAutostart final : public LaunchAtLogin {
public:
    // The entry path is looked up first, so when both lookups fail the reported text is the entry
    // path's error.
    explicit ProcessAutostart(std::string_view product) {
        auto entry = autostart_entry_path(product);
        auto program = current_executable();
        if (!entry) {
            error_ = entry.error();
        } else if (!program) {
            error_ = program.error();
        } else {
            service_ = std::make_unique<XdgAutostart>(entry.value(), std::string(product), program.value());
        }
    }
    Result<bool> is_enabled() override {
        // service_ is null exactly when construction failed, and error_ then holds the reason; the
        // same text comes back on every call.
        if (!service_) return fail(error_);
        return service_->is_enabled();
    }
    Result<void> enable() override {
        if (!service_) return fail(error_);
        return service_->enable();
    }
    Result<void> disable() override {
        if (!service_) return fail(error_);
        return service_->disable();
    }

private:
    std::unique_ptr<XdgAutostart> service_;
    std::string error_;
};

}  // namespace

Result<bool> XdgAutostart::is_enabled() {
    std::error_code error;
    // A missing file gives false with no_such_file_or_directory, which is not an error here, while
    // any other failure is returned; something at the path that is not a regular file also reads
    // as disabled.
    const bool present = fs::is_regular_file(entry_, error);
    if (error && error != std::errc::no_such_file_or_directory) return fail(os::os_error_text(error.value()));
    return present;
}

Result<void> XdgAutostart::enable() {
    // The autostart folder may not exist yet, so it is created before the entry is written.
    ZAVO_TRY(os::create_parent(entry_));
    return os::replace_file(entry_, desktop_entry(product_, program_));
}

Result<void> XdgAutostart::disable() {
    std::error_code error;
    fs::remove(entry_, error);
    // Other failures are returned because the entry may still exist, and launch at login may still
    // be on.
    if (error && error != std::errc::no_such_file_or_directory) return fail(os::os_error_text(error.value()));
    return {};
}

Result<fs::path> autostart_entry_path(std::string_view product) {
    // The autostart folder lies in the user's configuration home.
    return ZAVO_TRY(config_dir("autostart")) / (std::string(product) + ".desktop");
}

Result<fs::path> current_executable() {
    std::error_code error;
    fs::path program = fs::canonical("/proc/self/exe", error);
    if (error) return fail(os::os_error_text(error.value()));
    return program;
}

// Quoting comes first and string escaping last, since a reader undoes the string escapes before it
// splits the quoted arguments.
std::string desktop_exec(const fs::path& program) { return string_value(quote_argument(program.string())); }

std::string desktop_entry(std::string_view product, const fs::path& program) {
    // Name is escaped as a string value too, so a product name containing a line break cannot
    // start a new key.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           string_value(product) +
           "\n"
           "Exec=" +
           desktop_exec(program) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string launch_agent_plist(std::string_view label, const fs::path& program) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "\t<key>Label</key>\n"
           "\t<string>" +
           xml_text(label) +
           "</string>\n"
           "\t<key>ProgramArguments</key>\n"
           "\t<array>\n"
           "\t\t<string>" +
           xml_text(program.string()) +
           "</string>\n"
           "\t</array>\n"
           "\t<key>RunAtLoad</key>\n"
           "\t<true/>\n"
           "</dict>\n"
           "</plist>\n";
}

// Never returns null; lookup failures surface from the object's operations instead.
std::unique_ptr<LaunchAtLogin> launch_at_login(std::string_view product) {
    return std::make_unique<ProcessAutostart>(product);
}

}  // namespace zavo::os
