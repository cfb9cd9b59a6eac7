// Stands in for IOCTL_SCSI_PASS_THROUGH: SG_IO on /dev/sgN.
#include "platform/linux/SgTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace gw::linux_io {

namespace {
// Size of the stack sense buffer in execute and the mx_sb_len handed to the kernel; mapSgResult
// later copies at most sizeof ScsiResult::sense of what the kernel wrote.
constexpr uint8_t kSenseLength = 32;
constexpr unsigned kDidTimeOut = 0x03;      // host adapter: command timed out
constexpr unsigned kDriverTimeout = 0x06;   // driver: command timed out
constexpr unsigned kDriverSense = 0x08;     // driver: sense data present (not an error by itself)
} // namespace

sg_io_hdr_t packSgRequest(const uint8_t* cdb, size_t cdbLength, io::DataDirection direction, uint8_t* buffer,
                          uint32_t length, uint32_t timeoutMs, uint8_t* sense) {
    sg_io_hdr_t h;
    std::memset(&h, 0, sizeof h);
    h.interface_id = 'S';
    h.cmdp = const_cast<unsigned char*>(cdb);
    // A CDB longer than 16 bytes is cut to its first 16, so cmd_len never exceeds the header's
    // byte-sized limit.
    h.cmd_len = static_cast<unsigned char>(std::min<size_t>(cdbLength, 16));
    switch (direction) {
    case io::DataDirection::In: h.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case io::DataDirection::Out: h.dxfer_direction = SG_DXFER_TO_DEV; break;
    case io::DataDirection::None: h.dxfer_direction = SG_DXFER_NONE; break;
    }
    // A request with no data phase or zero length goes out as SG_DXFER_NONE with a null buffer, so
    // an In or Out request of length 0 moves nothing.
    if (direction != io::DataDirection::None && length != 0) {
        h.dxferp = buffer;
        h.dxfer_len = length;
    } else {
        h.dxfer_direction = SG_DXFER_NONE;
    }
    h.sbp = sense;
    h.mx_sb_len = kSenseLength;
    h.timeout = std::max<uint32_t>(timeoutMs, 1);
    return h;
}

io::ScsiResult mapSgResult(const sg_io_hdr_t& h, int ioctlResult, const uint8_t* sense) {
    io::ScsiResult r;
    // When the ioctl itself failed, the header is not consulted and the default-constructed
    // ScsiResult is returned.
    if (ioctlResult < 0) return r;
    r.scsiStatus = h.status;
    r.senseLength = static_cast<uint8_t>(std::min<unsigned>(h.sb_len_wr, sizeof r.sense));
    if (sense && r.senseLength) std::memcpy(r.sense, sense, r.senseLength);
    // Only the low four bits of driver_status are compared with the driver time-out code; a host
    // time-out alone is enough too.
    r.timedOut = h.host_status == kDidTimeOut || (h.driver_status & 0x0F) == kDriverTimeout;
    // The sense-present bit alone is not a driver failure: driver_status 0x08 masks to 0, so a
    // CHECK CONDITION fails through the SCSI status instead.
    const bool driverFailed = (h.driver_status & ~kDriverSense & 0xFF) != 0;
    r.ok = !r.timedOut && h.host_status == 0 && !driverFailed && h.status == 0;   // SCSI status GOOD
    // resid is the shortfall, and the difference is clamped to [0, dxfer_len]: dxfer_len 512 with
    // resid 12 gives 500, resid 600 gives 0, and resid -4 gives 512.
    const int moved = static_cast<int>(h.dxfer_len) - h.resid;
    r.transferred = moved > 0 ? static_cast<uint32_t>(std::min<int>(moved, static_cast<int>(h.dxfer_len))) : 0;
    return r;
}

// Only a bare name directly under /dev/ is accepted; names with '/', '.' or '..' are refused so
// the joined sysfs path stays inside class/block.
std::optional<std::string> sgNodeForBlockDevice(const std::string& blockDevice, const std::filesystem::path& sysRoot) {
    namespace fs = std::filesystem;
    const std::string prefix = "/dev/";
    if (blockDevice.rfind(prefix, 0) != 0) return std::nullopt;
    std::string name = blockDevice.substr(prefix.size());
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    std::error_code ec;
    // A partition's directory lies inside its disk's: /sys/class/block/sdb1 -> .../block/sdb/sdb1.
    const fs::path cls = sysRoot / "class" / "block" / name;
    // A partition's entry has a "partition" attribute, and the parent of its canonical path is the
    // whole disk, so /dev/sdb1 is looked up as sdb.
    if (fs::exists(cls / "partition", ec)) {
        const fs::path real = fs::canonical(cls, ec);
        if (ec) return std::nullopt;
        name = real.parent_path().filename().string();
    }
    const fs::path generic = sysRoot / "block" / name / "device" / "scsi_generic";
    // The first entry starting with "sg" gives the node; a missing scsi_generic directory leaves
    // ec set and the loop empty, giving nullopt.
    for (const auto& entry : fs::directory_iterator(generic, ec)) {
        const std::string sg = entry.path().filename().string();
        if (sg.rfind("sg", 0) == 0) return "/dev/" + sg;
    }
    return std::nullopt;
}

std::unique_ptr<SgTransport> SgTransport::open(const std::string& sgNode, int* error) {
    // O_CLOEXEC keeps the descriptor from leaking into child processes.
    const int fd = ::open(sgNode.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return nullptr;
    }
    return std::make_unique<SgTransport>(fd);
}

SgTransport::~SgTransport() {
    if (fd_ >= 0) ::close(fd_);
}

io::ScsiResult SgTransport::execute(const uint8_t* cdb, size_t cdbLength, io::DataDirection direction, uint8_t* buffer,
                                    uint32_t length, uint32_t timeoutMs) {
    // Lives only for this call; mapSgResult copies what it needs before execute returns.
    uint8_t sense[kSenseLength] = {};
    sg_io_hdr_t h = packSgRequest(cdb, cdbLength, direction, buffer, length, timeoutMs, sense);
    int rc;
    // SG_IO interrupted by a signal is reissued with the same header.
    do {
        rc = ::ioctl(fd_, SG_IO, &h);
    } while (rc < 0 && errno == EINTR);
    return mapSgResult(h, rc, sense);
}

} // namespace gw::linux_io
