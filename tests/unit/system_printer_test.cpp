// What the settings screen learns about a system print queue: its words, its
// kind (receipt, other, virtual) and how the listing's lines are read.
#include <gtest/gtest.h>

#include "printing/system/classify.h"
#include "printing/system/queues.h"

namespace zavo::printing {
namespace {

// One table row: the queue's name and device port, the class the rules must give for them, and the
// driver text. The driver defaults to empty, so only the rows about drivers set it.
struct ClassCase {
    const char* name;
    const char* port;
    PrinterClass expected;
    const char* driver = "";
};

// These one-letter aliases keep each table row on one line. They stand only for the three
// PrinterClass values.
constexpr PrinterClass R = PrinterClass::Receipt;
constexpr PrinterClass O = PrinterClass::Other;
constexpr PrinterClass V = PrinterClass::Virtual;

// Each row shows one rule; the first rule that matches decides.
const ClassCase kClasses[] = {
    // Maker pair, brands and models as the listing names them.
    {"EPSON_TM_T20III", "", R},
    {"Epson TMU220", "", R},
    {"Canon TMU220", "", O},
    {"EpsonTMU220", "", O},
    {"Epson L3150", "", O},
    {"XP-80C", "", R},
    {"SRP-350", "", R},
    {"TM-T88V", "", R},
    {"TM88", "", R},
    {"RP80", "", R},
    {"Star TSP100", "", R},
    {"tm", "", O},
    {"tmux", "", O},
    {"Xprinter80", "", R},
    {"RONGTA", "", R},
    {"Sunmi cloud", "", R},
    {"BIXOLON", "", R},
    {"gprinter_big", "", R},
    {"HPRT TP805", "", R},
    {"Citizen", "", R},
    {"ZJiang", "", R},
    {"Munbyn", "", R},
    {"GOOJPRT", "", R},
    {"Posiflex PP8800", "", R},
    {"Sewoo", "", R},
    // Receipt words: whole, before or after a hyphen, before a digit.
    {"POS58 Printer", "", R},
    {"Printer_POS_80", "", R},
    {"mini-pos", "", R},
    {"pos-2", "", R},
    {"Receipt", "", R},
    {"Thermal2", "", R},
    {"ESC/POS printer", "", R},
    {"escpos", "", R},
    {"Чек", "", R},
    {"термо", "", R},
    {"Posture", "", O},
    {"Receipts", "", O},
    {"Thermalprinter", "", O},
    {"Чеки", "", O},
    {"Чековый принтер", "", R},
    {"ЧЕКОВЫЙ", "", R},
    {"термопринтер", "", R},
    {"Տպիչ POS", "", R},
    // Paper words and pairs.
    {"Kitchen 58mm", "", R},
    {"Kitchen 80MM", "", R},
    {"Принтер 58мм", "", R},
    {"Kitchen 80 mm", "", R},
    {"Kitchen 58 мм", "", R},
    {"Kitchen·80·mm", "", R},
    {"Kitchen 80 cm", "", O},
    {"Kitchen mm 80", "", O},
    {"Kitchen58mm", "", O},
    // Virtual by name.
    {"Microsoft Print to PDF", "", V},
    {"PDFwriter", "", V},
    {"Fax", "", V},
    {"XPS Document", "", V},
    {"OneNote for Windows 10", "", V},
    {"Send To Kitchen", "", V},
    {"AnyDesk Printer", "", V},
    {"Generic Document Writer", "", V},
    {"Snagit 2020", "", V},
    {"POS58 PDF", "", V},
    // Virtual by port, before any word: compared in upper case, trimmed.
    {"Receipt Printer", "file:///dev/null", V},
    {"XP-80C", " portprompt:", V},
    {"XP-80C", "NUL:", V},
    {"XP-80C", "XPSPort:", V},
    {"XP-80C", "SHRFAX:", V},
    {"XP-80C", "Ne00:", V},
    // lpstat prints a file: device as a bare path.
    {"Receipt Printer", "///dev/null", V},
    {"XP-80C", "usb://Printer/XP-80C?serial=1", R},
    {"Office", "usb://EPSON/TM-T20", O},
    // Plain printers, and names without words.
    {"HP LaserJet Pro", "", O},
    {"Canon_G3000", "", O},
    {"___", "", O},
    {"(.)", "", O},
    {"", "", O},
    // The driver is part of the text.
    {"Office", "", R, "POS-80 driver"},
    {"Office", "", V, "Print to PDF"},
};

// Both sides go through class_name, so a mismatch prints readable names rather than enum values.
// The streamed message identifies the failing row, because inside the loop every failure reports
// the same source location.
TEST(PrinterClass, FollowsTheRulesInOrder) {
    for (const ClassCase& c : kClasses) {
        EXPECT_EQ(class_name(printer_class(c.name, c.driver, c.port)), class_name(c.expected))
            << "name \"" << c.name << "\" driver \"" << c.driver << "\" port \"" << c.port << "\"";
    }
}

// words() lower-cases the text, Cyrillic included, and splits it at anything other than letters,
// digits, hyphens and slashes. Underscores, dots, commas, brackets, colons, whitespace and the
// middle dot all separate words. For example, "EPSON_TM_T20III" gives epson, tm and t20iii, and
// "___" gives no words at all.
TEST(PrinterClass, WordsAreRunsOfLettersDigitsHyphensAndSlashes) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"EPSON_TM_T20III", {"epson", "tm", "t20iii"}},
        {"a--b/c d.e,f(g):h", {"a--b/c", "d", "e", "f", "g", "h"}},
        {"Чековый, ПРИНТЕР!", {"чековый", "принтер"}},
        {"  tab\tand\nline  ", {"tab", "and", "line"}},
        {"Kitchen·80·mm", {"kitchen", "80", "mm"}},
        {"___", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(words(text), expected) << text;
}

// The expected JSON shows the constructor's fields in their given order, then the class computed
// from name, driver and port, then lastOk, which starts false. dump() without an indent gives the
// compact form compared here byte for byte.
TEST(SystemPrinter, IsWrittenCompactlyWithItsKeysInOrder) {
    SystemPrinter printer("XP-80C", true, "", "usb://Printer/XP-80C?serial=1");
    EXPECT_EQ(to_json(printer).dump(),
              R"({"name":"XP-80C","isDefault":true,"driver":"","port":"usb://Printer/XP-80C?serial=1",)"
              R"("class":"receipt","lastOk":false})");
    // With an empty driver and port, the name alone decides the class, so "Fax" comes out virtual,
    // as in the table.
    EXPECT_EQ(to_json(SystemPrinter("Fax", false, "", "")).dump(),
              R"({"name":"Fax","isDefault":false,"driver":"","port":"","class":"virtual","lastOk":false})");
}

// default_name returns whatever follows the last colon, trimmed of spaces and CR LF. Output with
// no colon comes back whole, and empty output gives an empty name. For example, "a: b:c \r\n"
// splits after "b:" and yields "c".
TEST(SystemListing, ReadsTheDefaultAfterTheLastColon) {
    const std::pair<const char*, const char*> cases[] = {
        {"system default destination: POS58\n", "POS58"},
        {"no system default destination\n", "no system default destination"},
        {"a: b:c \r\n", "c"},
        {"", ""},
    };
    for (const auto& [output, expected] : cases) EXPECT_EQ(default_name(output), expected) << output;
}

// Only lines that start, after leading spaces, with lower-case "device for" count. The name ends
// at the colon before the URI, even though the URI may hold colons of its own. Both parts are
// trimmed. "Device for Upper", the line with no colon and the default line are all dropped.
TEST(SystemListing, ReadsDeviceLinesOnly) {
    const auto uris = device_uris(
        "device for POS58: usb://Printer/POS58?serial=1\n"
        "  device for Office : ipp://host:631/printers/Office \r\n"
        "Device for Upper: ignored\n"
        "device for NoColon usb://x\n"
        "device for Twice: first\n"
        "device for Twice: second\n"
        "system default destination: POS58");
    // For a repeated name the later line wins, so Twice maps to "second". The map's comparison
    // ignores order but requires exactly these three entries.
    const std::map<std::string, std::string> expected = {
        {"POS58", "usb://Printer/POS58?serial=1"},
        {"Office", "ipp://host:631/printers/Office"},
        {"Twice", "second"},
    };
    EXPECT_EQ(uris, expected);
}

}  // namespace
}  // namespace zavo::printing
