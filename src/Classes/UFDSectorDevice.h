#pragma once
#include "SectorDevice.h"
#include "UFDFunction.h"

// The sectors of a real or simulated drive, through the device operations and the drive's handles.
class UFDSectorDevice : public SectorDevice {
public:
    UFDSectorDevice(UFDFunction& function, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut)
        : m_function(function), m_hVolume(hVolume), m_hIn(hIn), m_hOut(hOut)
    {
    }
    bool ReadSectors(uint8_t* buffer, uint64_t first, uint32_t count) override;
    bool WriteSectorsVerify(const uint8_t* buffer, uint64_t first, bool verifyOnly, uint64_t count) override;

private:
    UFDFunction& m_function;
    UFDHandle m_hVolume, m_hIn, m_hOut;
};
