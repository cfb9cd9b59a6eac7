// Stands in for IOCTL_SCSI_PASS_THROUGH on a drive's volume: SG_IO on the drive's /dev/sgN, opened
// read-write (vendor operation codes are refused on /dev/sdX without CAP_SYS_RAWIO).
#pragma once
#include "platform/io/ScsiTransport.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <scsi/sg.h>

namespace gw::linux_io {

// The SG_IO header for one request. `sense` must hold 32 bytes. A time-out of 0 becomes 1 ms:
// SG_IO never waits without a limit.
sg_io_hdr_t packSgRequest(const uint8_t* cdb, size_t cdbLength, io::DataDirection direction, uint8_t* buffer,
                          uint32_t length, uint32_t timeoutMs, uint8_t* sense);

// The verdict on a finished SG_IO: ok when the ioctl succeeded, neither the host adapter nor the
// driver reported a failure, and the SCSI status is GOOD; a CHECK CONDITION fails with its sense.
io::ScsiResult mapSgResult(const sg_io_hdr_t& hdr, int ioctlResult, const uint8_t* sense);

// The sg node ("/dev/sgN") of a block device ("/dev/sdX" or one of its partitions), through sysfs.
std::optional<std::string> sgNodeForBlockDevice(const std::string& blockDevice,
                                                const std::filesystem::path& sysRoot = "/sys");

class SgTransport final : public io::ScsiTransport {
public:
    // Opens the node read-write; nullptr when it cannot be opened, with the errno in `error`.
    static std::unique_ptr<SgTransport> open(const std::string& sgNode, int* error = nullptr);
    explicit SgTransport(int fd) : fd_(fd) {}
    ~SgTransport() override;
    SgTransport(const SgTransport&) = delete;
    SgTransport& operator=(const SgTransport&) = delete;

    io::ScsiResult execute(const uint8_t* cdb, size_t cdbLength, io::DataDirection direction, uint8_t* buffer,
                           uint32_t length, uint32_t timeoutMs) override;

private:
    int fd_;
};

} // namespace gw::linux_io
