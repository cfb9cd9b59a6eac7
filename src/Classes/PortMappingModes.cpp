#include "PortMappingModes.h"

void ApplyPortMappingMode(TvclFormUSBMapping& editor, TPortMappingMode mode,
                          std::initializer_list<USBPortMappingTable*> targets) {
    switch (mode) {
    case TPortMappingMode::TreeView:
        editor.LoadPortMapping(HubIniPath().string());
        editor.showModal();
        editor.LoadPortMapping(HubIniPath().string());
        break;
    case TPortMappingMode::EEPROM:
        editor.LoadPortMapping(EEPROMIniPath().string());
        break;
    case TPortMappingMode::Sequence:
        editor.LoadPortMapping(SequenceIniPath().string());
        break;
    }
    for (USBPortMappingTable* t : targets)
        if (t) *t = editor.PortMapping();
}

uint64_t WatchDeviceChanges(TvclFormUSBMapping& editor, gw::io::UsbTopologySource& source, bool useVendorDriver) {
    gw::forms::Application* app = &gw::forms::app();
    return source.subscribe([app, &editor, useVendorDriver](const gw::io::UsbDeviceChange& change) {
        if (!useVendorDriver && !change.isVolume) return;
        const std::string volume = useVendorDriver ? std::string() : change.volumePath;
        app->post([&editor, volume] {
            if (editor.visible()) editor.ScanTopology(volume);
        });
    });
}
