#pragma once
// The settings model of "settings.json". Loading, validation and saving join
// this module with the settings work; until then the application runs on the
// defaults below.
#include <cstdint>
#include <string>

namespace zavo {

struct KitchenPrinter {
    bool enabled = false;
    std::string printerHost;
    std::uint16_t printerPort = 9100;
    std::uint16_t printerWidthMm = 80;
    std::string printerName;
    bool printerRaw = false;
    std::uint8_t copies = 1;
};

struct Config {
    std::string printerHost;
    std::uint16_t printerPort = 9100;
    std::uint16_t printerWidthMm = 80;
    std::string printerName;
    bool printerRaw = false;
    std::uint8_t copies = 1;
    KitchenPrinter kitchen;
    bool autoPrint = false;
    bool autoPrintReceipt = false;
    std::uint64_t autoPrintSince = 0;
    std::string locale = "ru";
    bool autostart = false;
    bool closeToTray = false;
};

}  // namespace zavo
