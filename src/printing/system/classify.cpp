#include "printing/system/classify.h"

#include <array>

#include "platform/codec/unicode_text.h"
#include "platform/codec/utf8.h"

namespace zavo::printing {
namespace {

using namespace std::string_view_literals;

// Compared with the upper-cased device URI.
constexpr std::array kVirtualPorts = {"PORTPROMPT:"sv, "NUL:"sv, "XPSPORT:"sv, "SHRFAX:"sv, "FILE:"sv, "NE00:"sv};
// A hint with a space is looked for anywhere in the text, the others at the
// start of a word ("pdf" catches "pdfwriter").
constexpr std::array kVirtualHints = {"print to pdf"sv, "pdf"sv,     "onenote"sv,         "fax"sv,   "xps"sv,
                                      "send to"sv,      "anydesk"sv, "document writer"sv, "snagit"sv};
constexpr std::array kBrands = {"xprinter"sv, "rongta"sv, "sunmi"sv,  "bixolon"sv, "gprinter"sv, "hprt"sv,
                                "citizen"sv,  "zjiang"sv, "munbyn"sv, "goojprt"sv, "posiflex"sv, "sewoo"sv};
constexpr std::array kReceiptHints = {"pos"sv, "receipt"sv, "thermal"sv, "esc/pos"sv, "escpos"sv, "чек"sv, "термо"sv};
constexpr std::array kLongReceiptPrefixes = {"термо"sv, "чеков"sv};
constexpr std::array kPaperWords = {"58mm"sv, "80mm"sv, "58мм"sv, "80мм"sv};
constexpr std::array kModelPrefixes = {"tm-"sv, "xp-"sv, "srp-"sv};
constexpr std::array kModelsBeforeDigit = {"rp"sv, "tsp"sv, "tm"sv, "pos"sv};

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `word` is `prefix` and then an ASCII digit.
bool prefix_then_digit(std::string_view word, std::string_view prefix) {
    return word.size() > prefix.size() && word.starts_with(prefix) && ascii_digit(word[prefix.size()]);
}

template <class List, class Test>
bool any_of(const List& list, Test test) {
    for (const auto& item : list)
        if (test(item)) return true;
    return false;
}

bool some_word(const std::vector<std::string>& words, auto test) { return any_of(words, test); }

// lpstat prints a file: device without its scheme ("///dev/null"); a
// device that is a path is a file all the same.
bool virtual_port(std::string_view port) {
    const std::string upper = codec::to_upper(codec::utf8_trim(port));
    if (upper.starts_with('/')) return true;
    return any_of(kVirtualPorts, [&](std::string_view prefix) { return upper.starts_with(prefix); });
}

bool virtual_hint(const std::string& text, const std::vector<std::string>& words) {
    return any_of(kVirtualHints, [&](std::string_view hint) {
        if (hint.find(' ') != std::string_view::npos) return text.find(hint) != std::string::npos;
        return some_word(words, [&](const std::string& w) { return w.starts_with(hint); });
    });
}

bool receipt_hint(const std::string& w) {
    const bool hinted = any_of(kReceiptHints, [&](std::string_view h) {
        return w == h || w.starts_with(std::string(h) + "-") || w.ends_with("-" + std::string(h)) ||
               prefix_then_digit(w, h);
    });
    return hinted || any_of(kLongReceiptPrefixes, [&](std::string_view p) { return w.starts_with(p); });
}

bool model_word(const std::string& w) {
    return any_of(kPaperWords, [&](std::string_view p) { return w == p; }) ||
           any_of(kModelPrefixes, [&](std::string_view p) { return w.starts_with(p); }) ||
           any_of(kModelsBeforeDigit, [&](std::string_view p) { return prefix_then_digit(w, p); });
}

// "58 mm", "80 мм": a width and its unit as two words.
bool paper_pair(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const bool width = words[i] == "58" || words[i] == "80";
        const bool unit = words[i + 1] == "mm" || words[i + 1] == "мм";
        if (width && unit) return true;
    }
    return false;
}

// "EPSON TM-T20" style names split by the listing: the maker and a "tm" word.
bool maker_pair(const std::vector<std::string>& words) {
    return some_word(words, [](const std::string& w) { return w == "epson"; }) &&
           some_word(words, [](const std::string& w) { return w.starts_with("tm"); });
}

bool word_character(char32_t c) { return c == '-' || c == '/' || codec::is_letter_or_digit(c); }

}  // namespace

std::string_view class_name(PrinterClass value) {
    switch (value) {
        case PrinterClass::Receipt:
            return "receipt";
        case PrinterClass::Other:
            return "other";
        case PrinterClass::Virtual:
            return "virtual";
    }
    return "other";
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::string word;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = codec::utf8_next(text, pos);
        if (word_character(c)) {
            codec::utf8_append(word, c);
            continue;
        }
        if (!word.empty()) result.push_back(codec::to_lower(word));
        word.clear();
    }
    if (!word.empty()) result.push_back(codec::to_lower(word));
    return result;
}

PrinterClass printer_class(std::string_view name, std::string_view driver, std::string_view port) {
    // The device says it all for files, fax and PDF ports.
    if (virtual_port(port)) return PrinterClass::Virtual;
    // Name and driver as one lower-case text, and its words.
    const std::string text = codec::to_lower(std::string(name) + " " + std::string(driver));
    const std::vector<std::string> list = words(text);
    // Virtual printers by their names.
    if (virtual_hint(text, list)) return PrinterClass::Virtual;
    // Nothing to go by.
    if (list.empty()) return PrinterClass::Other;
    // Brands, receipt words, model and paper words.
    if (some_word(list, [](const std::string& w) {
            return any_of(kBrands, [&](std::string_view b) { return w.starts_with(b); });
        }))
        return PrinterClass::Receipt;
    if (some_word(list, receipt_hint) || some_word(list, model_word)) return PrinterClass::Receipt;
    // Pairs of words.
    if (paper_pair(list) || maker_pair(list)) return PrinterClass::Receipt;
    return PrinterClass::Other;
}

}  // namespace zavo::printing
