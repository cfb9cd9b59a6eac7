// Stands in for IOCTL_SCSI_PASS_THROUGH and for the vendor driver's two bulk pipes:
// the only ways the command layer reaches a drive's controller.
#pragma once
#include <cstddef>
#include <cstdint>

namespace gw::io {

enum class DataDirection { None, In, Out };

// What one pass-through request came back with. `ok` only when the request reached the device,
// completed within its time-out and the device answered GOOD; any other SCSI status (CHECK
// CONDITION with its sense, BUSY, ...) is not ok and is reported in scsiStatus and sense.
struct ScsiResult {
    bool ok = false;
    bool timedOut = false;
    uint8_t scsiStatus = 0;
    uint8_t senseLength = 0;
    uint8_t sense[32] = {};
    uint32_t transferred = 0;   // data bytes actually moved
};

// One SCSI pass-through request on an open drive.
class ScsiTransport {
public:
    virtual ~ScsiTransport() = default;
    virtual ScsiResult execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                               uint8_t* buffer, uint32_t length, uint32_t timeoutMs) = 0;
};

// One bulk endpoint of the vendor interface (the inbound or the outbound pipe).
class BulkPipe {
public:
    virtual ~BulkPipe() = default;
    // Returns false on a transport error or a time-out; `transferred` tells how many bytes moved.
    virtual bool write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) = 0;
    virtual bool read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) = 0;
    // Clears a halted endpoint (part of bulk-only reset recovery); false when the pipe cannot.
    virtual bool clearHalt() { return true; }
    // Bulk-only mass-storage reset on the interface the pipe belongs to.
    virtual bool resetRecovery() { return true; }
};

} // namespace gw::io
