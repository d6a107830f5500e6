// The JSON forms of the settings: the file and command writers, and the
// strict readers of the command argument and of the job kind.
#include <fmt/format.h>

#include <array>
#include <limits>

#include "config/config.h"
#include "core/args.h"

namespace zavo::config {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The top-level keys from_command accepts, in the order unknown_field lists them in its refusal;
// read_config_key matches these same names.
constexpr std::array<std::string_view, 13> kConfigKeys = {
    "printerHost", "printerPort",      "printerWidthMm", "printerName", "printerRaw", "copies",     "kitchen",
    "autoPrint",   "autoPrintReceipt", "autoPrintSince", "locale",      "autostart",  "closeToTray"};
// The keys of a "kitchen" object: "enabled" plus the six printer keys that read_printer_key
// handles.
constexpr std::array<std::string_view, 7> kKitchenKeys = {"enabled",     "printerHost", "printerPort", "printerWidthMm",
                                                          "printerName", "printerRaw",  "copies"};

// Builds the refusal text naming the bad key and every accepted one, comma-separated and quoted in
// backticks, e.g. "unknown field `port`, expected one of `enabled`, `printerHost`, …" for a
// kitchen object.
template <std::size_t N>
Error unknown_field(const std::string& key, const std::array<std::string_view, N>& expected) {
    std::string list;
    for (std::string_view name : expected) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", name);
    return fail(fmt::format("unknown field `{}`, expected one of {}", key, list));
}

Error not_a(const json& value, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}

// The limit passed to read_unsigned is the field type's maximum, so the cast only narrows values
// already bounded by it; on an error ZAVO_TRY returns before `out` is written, so the field keeps
// its prior value.
template <class Int>
Result<void> read_int(const json& value, Int& out, std::string_view type_name) {
    out = static_cast<Int>(ZAVO_TRY(read_unsigned(value, std::numeric_limits<Int>::max(), type_name)));
    return {};
}

Result<void> read_text(const json& value, std::string& out) {
    out = ZAVO_TRY(read_string(value));
    return {};
}

Result<void> read_flag(const json& value, bool& out) {
    out = ZAVO_TRY(read_bool(value));
    return {};
}

// One of the six printer keys, shared by both sections; nothing when the
// key is not a printer key.
std::optional<Result<void>> read_printer_key(const std::string& key, const json& value, PrinterSection& s) {
    if (key == "printerHost") return read_text(value, s.printerHost);
    if (key == "printerPort") return read_int(value, s.printerPort, "u16");
    if (key == "printerWidthMm") return read_int(value, s.printerWidthMm, "u16");
    if (key == "printerName") return read_text(value, s.printerName);
    if (key == "printerRaw") return read_flag(value, s.printerRaw);
    if (key == "copies") return read_int(value, s.copies, "u8");
    // Nothing here, rather than an error, lets each caller go on to its own keys and choose its
    // own unknown-field list.
    return std::nullopt;
}

Result<void> read_config_key(const std::string& key, const json& value, Config& c) {
    // A top-level printer key fills the receipt section; a wrong value ends the read with that
    // key's error.
    if (auto printer = read_printer_key(key, value, c.receipt)) return *printer;
    // The kitchen object is read afresh, so keys it lacks take KitchenPrinter's defaults rather
    // than earlier values.
    if (key == "kitchen") {
        c.kitchen = ZAVO_TRY(read_kitchen(value));
        return {};
    }
    if (key == "autoPrint") return read_flag(value, c.autoPrint);
    if (key == "autoPrintReceipt") return read_flag(value, c.autoPrintReceipt);
    // Accepted as given; store_config then replaces it with the device's own stamp.
    if (key == "autoPrintSince") return read_int(value, c.autoPrintSince, "u64");
    if (key == "locale") return read_text(value, c.locale);
    if (key == "autostart") return read_flag(value, c.autostart);
    if (key == "closeToTray") return read_flag(value, c.closeToTray);
    // Any other key refuses the whole argument.
    return unknown_field(key, kConfigKeys);
}

// Writes the six printer fields in file order; used both for the top level and inside the kitchen
// object.
void put_section(ordered_json& out, const PrinterSection& s) {
    out["printerHost"] = s.printerHost;
    out["printerPort"] = s.printerPort;
    out["printerWidthMm"] = s.printerWidthMm;
    out["printerName"] = s.printerName;
    out["printerRaw"] = s.printerRaw;
    out["copies"] = s.copies;
}

}  // namespace

Result<KitchenPrinter> read_kitchen(const json& value) {
    if (!value.is_object()) return not_a(value, "struct KitchenPrinter");
    KitchenPrinter kitchen;
    // The first unknown key or wrong value stops the read; absent keys keep the defaults
    // (disabled, port 9100, width 80, copies 1).
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "enabled") {
            ZAVO_TRY(read_flag(it.value(), kitchen.enabled));
        } else if (auto printer = read_printer_key(it.key(), it.value(), kitchen.printer)) {
            ZAVO_TRY(*printer);
        } else {
            return unknown_field(it.key(), kKitchenKeys);
        }
    }
    return kitchen;
}

Result<Kind> read_kind(const json& value) {
    // Only the exact lowercase texts are accepted: "Kitchen" or "receipt " gets the
    // unknown-variant message.
    if (!value.is_string()) return not_a(value, "string or map");
    const auto& text = value.get_ref<const std::string&>();
    if (text == "receipt") return Kind::Receipt;
    if (text == "kitchen") return Kind::Kitchen;
    return fail(fmt::format("unknown variant `{}`, expected `receipt` or `kitchen`", text));
}

// Every kind other than Kitchen maps to the receipt texts, which with two enumerators covers
// Receipt.
std::string_view kind_text(Kind kind) { return kind == Kind::Kitchen ? "kitchen" : "receipt"; }
std::string_view kind_name(Kind kind) { return kind == Kind::Kitchen ? "Kitchen" : "Receipt"; }

// Member order follows kConfigKeys: receipt fields first, then the kitchen object, then the flags,
// stamp and locale; ordered_json keeps that order in both dumps.
ordered_json to_json(const Config& c) {
    ordered_json out = ordered_json::object();
    put_section(out, c.receipt);
    ordered_json kitchen = ordered_json::object();
    kitchen["enabled"] = c.kitchen.enabled;
    put_section(kitchen, c.kitchen.printer);
    out["kitchen"] = std::move(kitchen);
    out["autoPrint"] = c.autoPrint;
    out["autoPrintReceipt"] = c.autoPrintReceipt;
    out["autoPrintSince"] = c.autoPrintSince;
    out["locale"] = c.locale;
    out["autostart"] = c.autostart;
    out["closeToTray"] = c.closeToTray;
    return out;
}

// Strings hold valid UTF-8 whenever they came through a reader; the
// replacing handler only keeps a writer from throwing if one did not.
std::string to_pretty(const Config& c) { return to_json(c).dump(2, ' ', false, json::error_handler_t::replace); }

// Indent -1 puts no newlines or spaces anywhere, unlike the two-space file form.
std::string to_compact(const Config& c) { return to_json(c).dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace zavo::config

namespace zavo {

// Members are read in the argument's own order and the first error is returned with no partial
// Config; keys left out keep the Config defaults, such as locale "ru".
Result<Config> Config::from_command(const nlohmann::json& value) {
    if (!value.is_object()) return config::not_a(value, "struct Config");
    Config c;
    for (auto it = value.begin(); it != value.end(); ++it) ZAVO_TRY(config::read_config_key(it.key(), it.value(), c));
    return c;
}

}  // namespace zavo
