#include "platform/sim/SimTransports.h"

#include "Classes/VendorCommands.h"

#include <algorithm>
#include <cstring>

namespace gw::sim {

namespace V = UFDVendor;

SimScsiTransport::SimScsiTransport(std::shared_ptr<SimDrive> drive, uint64_t session)
    : drive_(std::move(drive)), session_(session) {}

io::ScsiResult SimScsiTransport::execute(const uint8_t* cdb, size_t cdbLength, io::DataDirection direction,
                                         uint8_t* buffer, uint32_t length, uint32_t timeoutMs) {
    const SimOutcome o = drive_->Execute(session_, cdb, cdbLength, direction, buffer, length, timeoutMs);
    io::ScsiResult r;
    r.ok = o.completed && o.status == 0;
    r.timedOut = o.timedOut;
    r.scsiStatus = o.status;
    r.senseLength = o.senseLength;
    std::memcpy(r.sense, o.sense, o.senseLength);
    r.transferred = o.transferred;
    return r;
}

SimBulkLink::SimBulkLink(std::shared_ptr<SimDrive> drive, uint64_t session)
    : drive_(std::move(drive)), session_(session) {}

bool SimBulkLink::Attached() const {
    const SimDrive::Bus bus = drive_->PollBus();
    return bus.present && bus.session == session_;
}

void SimBulkLink::Reset() {
    std::lock_guard lock(mutex_);
    phase_ = Phase::Command;
    failNext_ = false;
    statusFault_ = StatusFault::None;
}

bool SimBulkLink::StatusFaultHit(const std::vector<CommandFault>& faults, const std::string& operation,
                                 std::map<std::string, uint32_t>& tries) {
    if (faults.empty()) return false;
    const uint32_t n = tries[operation]++;
    for (const CommandFault& f : faults)
        if (f.operation == operation && n >= f.skip && n - f.skip < f.count) return true;
    return false;
}

void SimBulkLink::Run(io::DataDirection direction, uint32_t timeoutMs) {
    const SimOutcome o = drive_->Execute(session_, cdb_, cdbLength_, direction, data_.data(), expected_, timeoutMs);
    failNext_ = !o.completed;
    status_ = o.status == 0 ? kPassed : kFailed;
    done_ = std::min(o.transferred, expected_);
}

bool SimBulkLink::Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) {
    std::lock_guard lock(mutex_);
    transferred = 0;
    if (!Attached()) return false;
    if (phase_ == Phase::DataOut) {
        const uint32_t n = std::min(length, expected_ - moved_);
        std::memcpy(data_.data() + moved_, data, n);
        moved_ += n;
        transferred = n;
        if (moved_ == expected_) {
            Run(io::DataDirection::Out, timeoutMs);
            phase_ = Phase::Status;
        }
        return true;
    }
    if (phase_ != Phase::Command) {
        // Out of turn: the host must collect data or status first; answer a phase error.
        status_ = kPhaseError;
        failNext_ = false;
        phase_ = Phase::Status;
        return false;
    }
    transferred = length;
    const bool valid = length == V::kCbwLength && std::memcmp(data, V::kCbwSignature, 4) == 0 && data[14] >= 1 &&
                       data[14] <= 16;
    if (!valid) {
        std::memset(tag_, 0, 4);
        expected_ = 0;
        done_ = 0;
        status_ = kPhaseError;
        failNext_ = false;
        phase_ = Phase::Status;
        return true;
    }
    std::memcpy(tag_, data + 4, 4);
    {
        const DriveFaults& faults = drive_->Config().faults;
        const std::string operation = OperationName(data + 15, data[14]);
        statusFault_ = StatusFaultHit(faults.lostStatus, operation, lostTries_)    ? StatusFault::Lost
                       : StatusFaultHit(faults.staleStatus, operation, staleTries_) ? StatusFault::Stale
                                                                                    : StatusFault::None;
    }
    expected_ = uint32_t(data[8]) | (uint32_t(data[9]) << 8) | (uint32_t(data[10]) << 16) | (uint32_t(data[11]) << 24);
    expected_ = std::min<uint32_t>(expected_, 1u << 20);
    cdbLength_ = data[14];
    std::memset(cdb_, 0, sizeof cdb_);
    std::memcpy(cdb_, data + 15, cdbLength_);
    data_.resize(expected_);   // written by the host (data out) or by the drive (data in)
    moved_ = 0;
    done_ = 0;
    if (expected_ == 0) {
        Run(io::DataDirection::None, timeoutMs);
        phase_ = Phase::Status;
    } else if (data[12] & V::kCbwFlagDataIn) {
        Run(io::DataDirection::In, timeoutMs);
        phase_ = Phase::DataIn;
    } else {
        phase_ = Phase::DataOut;
    }
    return true;
}

bool SimBulkLink::Read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) {
    (void)timeoutMs;
    std::lock_guard lock(mutex_);
    transferred = 0;
    // Data and status of a command that ran are delivered even when the command took the drive off
    // the bus (a reboot); with nothing pending, a detached drive fails the read.
    if (phase_ == Phase::Command && !Attached()) return false;
    if (failNext_) {
        // The command failed: this call fails. A failed data phase leaves a status wrapper for the next
        // read at once; a failed status read takes the wrapper with it, and the next command may follow.
        failNext_ = false;
        status_ = kPhaseError;
        phase_ = phase_ == Phase::DataIn ? Phase::Status : Phase::Command;
        return false;
    }
    if (phase_ == Phase::DataIn) {
        const uint32_t n = std::min(length, done_ - std::min(done_, moved_));
        std::memcpy(data, data_.data() + moved_, n);
        moved_ += n;
        transferred = n;
        if (moved_ >= done_) phase_ = Phase::Status;   // everything the command produced went out
        return true;
    }
    if (phase_ == Phase::DataOut) {
        // The host gave up on the data phase: the command never ran.
        status_ = kPhaseError;
        done_ = 0;
    } else if (phase_ == Phase::Command) {
        std::memset(tag_, 0, 4);
        status_ = kPhaseError;
        done_ = 0;
        expected_ = 0;
    }
    if (statusFault_ == StatusFault::Lost) {
        // The status wrapper never comes: the host's read times out and the wrapper stays due.
        statusFault_ = StatusFault::None;
        return false;
    }
    if (statusFault_ == StatusFault::Stale) {
        // The previous command's wrapper comes late, ahead of this command's own.
        statusFault_ = StatusFault::None;
        transferred = std::min<uint32_t>(length, V::kCswLength);
        std::memcpy(data, lastCsw_, transferred);
        return true;
    }
    uint8_t csw[V::kCswLength] = {};
    std::memcpy(csw, V::kCswSignature, 4);
    std::memcpy(csw + 4, tag_, 4);
    const uint32_t residue = expected_ - std::min(expected_, done_);
    for (int i = 0; i < 4; ++i) csw[8 + i] = uint8_t(residue >> (8 * i));
    csw[12] = status_;
    transferred = std::min<uint32_t>(length, V::kCswLength);
    std::memcpy(data, csw, transferred);
    std::memcpy(lastCsw_, csw, sizeof csw);
    phase_ = Phase::Command;
    return true;
}

bool SimBulkPipe::write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) {
    if (inbound_) {
        transferred = 0;
        return false;
    }
    return link_->Write(data, length, timeoutMs, transferred);
}

bool SimBulkPipe::read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) {
    if (!inbound_) {
        transferred = 0;
        return false;
    }
    return link_->Read(data, length, timeoutMs, transferred);
}

} // namespace gw::sim
