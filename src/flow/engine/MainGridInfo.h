// What identification found on one production port: the texts of its row in the port grid.
#pragma once

#include <string>

struct stMainGridInfo {
    std::string strCapacity;   // MB, decimal (grid column 3)
    std::string strVidPid;     // "VVVV/PPPP" (column 5)
    std::string strSerial;     // USB serial number (column 4)
    std::string strFlashID;    // flash ID text (column 6)
    std::string strToolVer;    // never filled
};
