// Stands in for the two ways a drive is reached: the SCSI pass-through of its volume, and the
// vendor driver's two bulk pipes carrying bulk-only transport, both ending at a simulated drive.
#pragma once
#include "platform/io/ScsiTransport.h"
#include "platform/sim/SimDrive.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gw::sim {

// Pass-through on a drive's volume, valid for the bus session it was opened in.
class SimScsiTransport final : public io::ScsiTransport {
public:
    SimScsiTransport(std::shared_ptr<SimDrive> drive, uint64_t session);
    io::ScsiResult execute(const uint8_t* cdb, size_t cdbLength, io::DataDirection direction, uint8_t* buffer,
                           uint32_t length, uint32_t timeoutMs) override;

private:
    std::shared_ptr<SimDrive> drive_;
    uint64_t session_;
};

// The drive's side of bulk-only transport: command wrapper, data, status wrapper. It always answers:
// a read after a failed phase or out of turn gets a status wrapper at once, never a wait.
class SimBulkLink {
public:
    SimBulkLink(std::shared_ptr<SimDrive> drive, uint64_t session);
    bool Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred);
    bool Read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred);
    void Reset();

private:
    enum class Phase { Command, DataOut, DataIn, Status };
    static constexpr uint8_t kPassed = 0, kFailed = 1, kPhaseError = 2;
    enum class StatusFault { None, Lost, Stale };
    void Run(io::DataDirection direction, uint32_t timeoutMs);
    bool Attached() const;
    static bool StatusFaultHit(const std::vector<CommandFault>& faults, const std::string& operation,
                               std::map<std::string, uint32_t>& tries);

    std::mutex mutex_;
    std::shared_ptr<SimDrive> drive_;
    uint64_t session_;
    Phase phase_ = Phase::Command;
    uint8_t tag_[4] = {};
    uint8_t cdb_[16] = {};
    uint8_t cdbLength_ = 0;
    uint32_t expected_ = 0;      // data transfer length of the wrapper
    std::vector<uint8_t> data_;  // data of the current command
    uint32_t moved_ = 0;         // data bytes moved so far
    uint32_t done_ = 0;          // data bytes the command produced or took
    uint8_t status_ = kPassed;
    bool failNext_ = false;      // the command failed at the transport: the next call of its phase fails
    StatusFault statusFault_ = StatusFault::None;   // what happens to the current command's status wrapper
    std::map<std::string, uint32_t> lostTries_, staleTries_;
    uint8_t lastCsw_[13] = {'U', 'S', 'B', 'S'};   // the status wrapper sent last
};

// One of the two pipes of a link.
class SimBulkPipe final : public io::BulkPipe {
public:
    SimBulkPipe(std::shared_ptr<SimBulkLink> link, bool inbound) : link_(std::move(link)), inbound_(inbound) {}
    bool write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) override;
    bool read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) override;
    bool clearHalt() override { return true; }
    bool resetRecovery() override {
        link_->Reset();
        return true;
    }

private:
    std::shared_ptr<SimBulkLink> link_;
    bool inbound_;
};

} // namespace gw::sim
