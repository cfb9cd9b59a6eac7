// Reads arbitrary bytes as a port-mapping file ("HUB.ini") and re-queries every mapped port on a
// small USB tree: nothing may crash, read past a field, or reach a hub the tree does not have.
#include "Classes/GetUSBDevice.h"
#include "Classes/USBPortMapping.h"
#include "platform/ini/IniFile.h"
#include "platform/io/MemoryUsbTopology.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

struct Tree {
    gw::io::MemoryUsbTopology topo;
    std::string root, hub;
    Tree() {
        root = topo.addRootHub("USB\\ROOT_HUB20\\4&1&0", 17);
        hub = topo.plugHub(root, 5, 20, "USB#VID_05E3&PID_0608#5&1&0&5#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
        auto d = gw::io::MemoryUsbTopology::massStorageDrive(0x1234, 0x5678, "S1", "/dev/sdb", "/dev/sg1", 1);
        d.driverKeyName = "key";
        topo.plugDevice(hub, 17, d);
        topo.plugDevice(root, 16, d);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Tree tree;
    const auto doc = gw::ini::IniDocument::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    USBPortMappingTable table;
    ReadPortMapping(doc, table);
    for (int i = 0; i < USB_PORT_MAPPING_COUNT; ++i) {
        uint16_t pid = 0, vid = 0;
        std::string iface, id, volume;
        const bool ok = GetPortDeviceInfo(tree.topo, i % 2 == 0, table[i].HUBName, table[i].PortNode, i, pid, vid,
                                          iface, id, volume);
        if (ok && table[i].HUBName != tree.root && table[i].HUBName != tree.hub) std::abort();
        (void)LoadedPortCaption(i, table[i].PortNode);
    }
    return 0;
}
