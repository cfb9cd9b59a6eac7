/*
 * Loads the port-map file the chosen mode names into the editor, then copies the editor's map into
 * each non-null target.
 */
#include "PortMappingModes.h"

void ApplyPortMappingMode(TvclFormUSBMapping& editor, TPortMappingMode mode,
                          std::initializer_list<USBPortMappingTable*> targets) {
    switch (mode) {
    case TPortMappingMode::TreeView:
        editor.LoadPortMapping(HubIniPath().string());
        editor.showModal();
        // Reloaded once the modal editor closes, so the targets get the file as it then stands.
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
