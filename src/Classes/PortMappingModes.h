// What the operator console does with the port map: its three mapping modes.
#pragma once
#include "FormUSBMapping.h"

#include <initializer_list>

enum class TPortMappingMode { TreeView, EEPROM, Sequence };

// Loads the mode's file into the editor (the tree-view mode: "HUB.ini" by the location rule, shows
// the editor modally, and loads "HUB.ini" again once it closed; EEPROM: "EEPROM.ini" by the same
// rule; sequence: "Configuration Files\Sequence.ini"), then copies the editor's 16 entries by value
// into every target table.
void ApplyPortMappingMode(TvclFormUSBMapping& editor, TPortMappingMode mode,
                          std::initializer_list<USBPortMappingTable*> targets);
