// The program Gangwright: the production station.
#include "platform/os/StationFolder.h"

#include <cstdio>

int main() {
    if (!gw::os::ensureStationFolders()) {
        std::fprintf(stderr, "gangwright: cannot prepare the station folder %s\n",
                     gw::os::stationFolder().c_str());
        return 1;
    }
    return 0;
}
