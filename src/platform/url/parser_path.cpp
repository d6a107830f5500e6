// The file, path, query and fragment states of the basic URL parser.
#include "platform/url/detail.h"
#include "platform/url/parser.h"

namespace zavo::url::detail {
namespace {

// Case-insensitive for the encoded letter, so "%2E" also counts.
bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

// Any of the four forms counts, in either letter case, so "%2E." is a ".." segment too.
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

}  // namespace

// On an empty path this does nothing.
void Parser::shorten_path() {
    // A file URL keeps its drive letter: "file:///C:/.." stays at "C:".
    if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path.front())) return;
    if (!url_.path.empty()) url_.path.pop_back();
}

// The query becomes an empty string, not nullopt, so an input ending in "?" still serializes with
// a trailing "?".
void Parser::start_query() {
    url_.query = std::string();
    state_ = State::Query;
}

void Parser::start_fragment() {
    url_.fragment = std::string();
    state_ = State::Fragment;
}

// A slash of either kind goes on to FileSlash. Without a file base the pointer steps back so Path
// reads this character again.
bool Parser::file() {
    url_.scheme = "file";
    url_.host = std::string();
    int ch = c();
    if (ch == '/' || ch == '\\') {
        state_ = State::FileSlash;
        return true;
    }
    if (!base_ || base_->scheme != "file") {
        state_ = State::Path;
        --pointer_;
        return true;
    }
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (ch == '?') {
        start_query();
    } else if (ch == '#') {
        start_fragment();
    } else if (ch != kEof) {
        url_.query.reset();
        // A drive letter starts a new absolute path.
        if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_)))
            shorten_path();
        else
            url_.path.clear();
        state_ = State::Path;
        --pointer_;
    }
    return true;
}

bool Parser::file_slash() {
    int ch = c();
    if (ch == '/' || ch == '\\') {
        state_ = State::FileHost;
        return true;
    }
    if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_)) && !base_->path.empty() &&
            is_normalized_windows_drive_letter(base_->path.front()))
            url_.path.push_back(base_->path.front());
    }
    state_ = State::Path;
    --pointer_;
    return true;
}

bool Parser::file_host() {
    int ch = c();
    if (!(ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#')) {
        buffer_ += char(ch);
        return true;
    }
    --pointer_;
    // The buffer is not cleared here, so the next '/' read in Path ends the segment "C:".
    if (is_windows_drive_letter(buffer_)) {
        // "file://C:/" has no host: the buffer becomes the first path segment.
        state_ = State::Path;
        return true;
    }
    if (buffer_.empty()) {
        url_.host = std::string();
    } else {
        auto parsed = parse_host(buffer_, false);
        if (!parsed) return false;
        // "localhost" becomes the empty host.
        if (*parsed == "localhost") parsed->clear();
        url_.host = std::move(*parsed);
        buffer_.clear();
    }
    state_ = State::PathStart;
    return true;
}

bool Parser::path_start() {
    int ch = c();
    // A special URL always enters Path and consumes a leading '/' or '\'. For a non-special URL at
    // EOF, the state does not change.
    if (url_.is_special()) {
        state_ = State::Path;
        if (ch != '/' && ch != '\\') --pointer_;
    } else if (ch == '?') {
        start_query();
    } else if (ch == '#') {
        start_fragment();
    } else if (ch != kEof) {
        state_ = State::Path;
        if (ch != '/') --pointer_;
    }
    return true;
}

bool Parser::path() {
    int ch = c();
    bool slash = is_special_slash(ch);
    if (!(ch == kEof || slash || ch == '?' || ch == '#')) {
        append_percent_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::Path);
        return true;
    }
    // A ".." at the end of the input, or before '?' or '#', leaves an empty last segment, so
    // "/a/b/.." becomes "/a/".
    if (is_double_dot_segment(buffer_)) {
        shorten_path();
        if (!slash) url_.path.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
        if (!slash) url_.path.emplace_back();
    } else {
        // Only the first segment of a file path is normalized, so "C|" becomes "C:".
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
        url_.path.push_back(std::move(buffer_));
    }
    buffer_.clear();
    // After a slash the state stays Path, and the next segment starts from an empty buffer.
    if (ch == '?')
        start_query();
    else if (ch == '#')
        start_fragment();
    return true;
}

bool Parser::opaque_path() {
    int ch = c();
    if (ch == '?') {
        start_query();
    } else if (ch == '#') {
        start_fragment();
    } else if (ch == ' ') {
        // A space right before '?' or '#' is encoded: it would end the
        // serialization once query and fragment are gone, and be trimmed.
        auto rest = remaining();
        bool before_end_of_path = !rest.empty() && (rest.front() == '?' || rest.front() == '#');
        url_.opaque_path += before_end_of_path ? "%20" : " ";
    } else if (ch != kEof) {
        // Only C0 controls and non-ASCII bytes are encoded in an opaque path.
        append_percent_encoded(url_.opaque_path, static_cast<unsigned char>(ch), EncodeSet::C0Control);
    }
    return true;
}

// Relies on start_query having set the query. Special schemes use the SpecialQuery set.
bool Parser::query() {
    int ch = c();
    if (ch == '#')
        start_fragment();
    else if (ch != kEof)
        append_percent_encoded(*url_.query, static_cast<unsigned char>(ch),
                               url_.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    return true;
}

bool Parser::fragment() {
    int ch = c();
    if (ch != kEof) append_percent_encoded(*url_.fragment, static_cast<unsigned char>(ch), EncodeSet::Fragment);
    return true;
}

}  // namespace zavo::url::detail
