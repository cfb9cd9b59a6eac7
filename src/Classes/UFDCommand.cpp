/*
 * Builds SCSI and vendor commands for a USB flash drive and sends them through a volume transport
 * or, when no volume handle is open, over two bulk pipes using the USB bulk-only protocol. Each
 * builder resets the one request block with InitCommand or BeginVendor, fills CDB fields and calls
 * SendIn, SendOut or SendNoData, which set direction, length and time-out and enter SendCommand's
 * retry loop. On the pipe path BulkOnlyTransferOnce writes a command wrapper, moves the data,
 * reads the status wrapper and, for a failed status, collects sense with REQUEST SENSE. Open
 * failures caused by permissions are reported once per node.
 */
#include "UFDCommand.h"

#include "AFMI.h"
#include "FirmwareSettings.h"
#include "Trace.h"
#include "VendorCommands.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {
// Every Send helper tries a command three times, waiting 500 ms before each repeat; UNIT ATTENTION
// adds one try on top.
constexpr int kTries = 3;
constexpr uint32_t kRetryWaitMs = 500;
// READ(10) and WRITE(10) carry at most 128 sectors, 64 KiB of data.
constexpr uint32_t kMaxSectors = 128;

void PutBE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
// Key, ASC and ASCQ of fixed-format (0x70, 0x71) or descriptor-format (0x72, 0x73) sense data.
stSense ParseSense(const uint8_t* sense, uint32_t length) {
    stSense s;
    if (!sense || length < 1) return s;
    // Bit 7 is masked so both forms of each code match; fixed format needs 14 bytes to reach ASCQ
    // at byte 13, descriptor format only 4. Other codes or shorter data return the
    // default-constructed stSense.
    const uint8_t code = sense[0] & 0x7F;
    if ((code == 0x70 || code == 0x71) && length >= 14) {
        s = {true, static_cast<uint8_t>(sense[2] & 0x0F), sense[12], sense[13]};
    } else if ((code == 0x72 || code == 0x73) && length >= 4) {
        s = {true, static_cast<uint8_t>(sense[1] & 0x0F), sense[2], sense[3]};
    }
    return s;
}
// Example: 1 and 512 give 512, 513 gives 1024, and 0 stays 0.
uint32_t RoundUp512(uint32_t n) { return (n + 511u) & ~511u; }
// Exponents of 32 and above give 0 instead of an undefined shift.
uint32_t Pow2Bits(uint32_t e) { return e < 32 ? (1u << e) : 0; }
} // namespace

// The request block is left uncleared here: every command clears it in InitCommand before filling it in.
UFDCommand::UFDCommand(const uint8_t* pAFMI, const UFDEnvironment& env)
    : m_pAFMI(pAFMI), m_pRequest(std::make_unique_for_overwrite<tstUFDRequest>()), m_Env(env) {
    // The header keeps the widths the controller's tables use: KiB in 8 bits, the rest in 16.
    u8PageKB = static_cast<uint8_t>(Pow2Bits(AFMI::Byte(pAFMI, AFMIPos::u8PageSizeCode) + 1u));
    // Example: page size code 3 gives 2^4 = 16 KiB, so u16PageSize is 16384.
    u16PageSize = static_cast<uint16_t>(u8PageKB * 1024u);
    u16Blocks = static_cast<uint16_t>(Pow2Bits(AFMI::Byte(pAFMI, AFMIPos::u8BlockCountLog2)) -
                                      AFMI::BE16(pAFMI, AFMIPos::u16FakeBlocks));
    // A count that is zero in 16 bits, which includes 2^16 blocks with no fake blocks, falls back
    // to 180.
    if (u16Blocks == 0) u16Blocks = 180;
    u16PagesPerBlock = static_cast<uint16_t>(Pow2Bits(AFMI::Byte(pAFMI, AFMIPos::u8PagesPerBlockLog2)));
    // Missing services default to the process-wide handle table and system sleeper, so later code
    // uses both without null checks.
    if (!m_Env.handles) m_Env.handles = &gw::io::HandleTable::instance();
    if (!m_Env.sleeper) m_Env.sleeper = &gw::io::systemSleeper();
    // The guard is copied, so later changes to the environment's guard object do not reach this
    // command.
    m_Guard = m_Env.guard ? *m_Env.guard : StationFirmwareGuard();
}

void UFDCommand::Note(const std::string& text) const {
    // Lines go to the environment's log when one is set, else to the station debug log and trace
    // viewer.
    if (m_Env.log) m_Env.log->line(text);
    else WriteDebugInfo(text.c_str());
}

void UFDCommand::KeepSense(const uint8_t* sense, uint32_t length, const uint8_t* cdb) {
    // The parsed sense is kept for SendCommand's UNIT ATTENTION test and mirrored to senseOut when
    // the caller asked for it.
    m_Sense = ParseSense(sense, length);
    if (m_Env.senseOut) *m_Env.senseOut = m_Sense;
    char text[96];
    // Only the operation and function bytes: the guard letters of bytes 14-15 are never logged.
    std::snprintf(text, sizeof text, "SCSI: CDB %02X %02X check condition, sense key %02X ASC %02X ASCQ %02X%s", cdb[0],
                  cdb[1], m_Sense.Key, m_Sense.ASC, m_Sense.ASCQ, m_Sense.Valid ? "" : " (no sense data)");
    Note(text);
}

void UFDCommand::InitCommand(tstUFDRequest* pReq, uint8_t opCode) {
    // Clearing the whole block, data buffer included, drops the CDB bytes, lengths and data of the
    // previous command; SendOut relies on this for zero padding.
    std::memset(pReq, 0, sizeof(*pReq));
    stScsiPassThrough& h = pReq->Header;
    h.Length = sizeof(stScsiPassThrough);
    h.CdbLength = 16;
    // Data-out and the default time-out are only starting values; SendIn and SendOut set direction
    // and time-out, SendNoData only the direction.
    h.DataIn = SCSI_IOCTL_DATA_OUT;
    h.TimeOutValue = UFDVendor::kTimeoutDefault;
    h.DataBufferOffset = offsetof(tstUFDRequest, DataBuffer);
    h.Cdb[0] = opCode;
    // Only vendor-opcode commands get the guard letters in bytes 14-15; ScsiInquiry starts as a
    // vendor command and then rewrites byte 0, so it carries them too.
    if (opCode == UFDVendor::kOpCode) {
        h.Cdb[14] = m_Guard.letter14;
        h.Cdb[15] = m_Guard.letter15;
    }
}

bool UFDCommand::SendCommand(tstUFDRequest* pReq, int tries, uint32_t waitMs, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    stScsiPassThrough& h = pReq->Header;
    // Requests larger than the data buffer or with a CDB over 16 bytes are refused before any
    // attempt.
    if (h.DataTransferLength > UFD_DATA_BUFFER_SIZE || h.CdbLength > 16) return false;
    // An open volume handle selects the transport; only without one must both pipe handles be
    // open.
    const bool viaPipes = !gw::io::isOpenHandle(hVolume);
    if (viaPipes && (!gw::io::isOpenHandle(hIn) || !gw::io::isOpenHandle(hOut))) return false;
    bool attentionRetried = false;
    for (int attempt = 0; attempt < tries; ++attempt) {
        // The wait comes only between attempts, never before the first.
        if (attempt > 0) m_Env.sleeper->sleepMs(waitMs);
        // Sense is cleared each attempt so a stale UNIT ATTENTION from an earlier try cannot
        // trigger the extra retry.
        m_Sense = stSense{};
        if (m_Env.senseOut) *m_Env.senseOut = stSense{};
        h.ScsiStatus = SCSI_STATUS_GOOD;
        bool ok = false;
        if (viaPipes) {
            ok = BulkOnlyTransfer(pReq, hIn, hOut);
        } else if (auto transport = m_Env.handles->volume(hVolume)) {
            // The header's IOCTL direction is mapped to the transport's; any other value means no
            // data phase.
            const gw::io::DataDirection dir = h.DataIn == SCSI_IOCTL_DATA_IN ? gw::io::DataDirection::In
                                              : h.DataIn == SCSI_IOCTL_DATA_OUT ? gw::io::DataDirection::Out
                                                                              : gw::io::DataDirection::None;
            // Without a data phase the length sent is 0 whatever DataTransferLength holds; the
            // time-out goes over in milliseconds.
            const uint32_t length = dir == gw::io::DataDirection::None ? 0 : h.DataTransferLength;
            const gw::io::ScsiResult r = transport->execute(h.Cdb, h.CdbLength, dir, pReq->DataBuffer, length,
                                                            h.TimeOutValue * 1000u);
            h.ScsiStatus = r.scsiStatus;
            ok = r.ok;
            // Only a CHECK CONDITION records sense; other failures leave m_Sense cleared and get
            // the normal tries only.
            if (!ok && r.scsiStatus == SCSI_STATUS_CHECK_CONDITION) KeepSense(r.sense, r.senseLength, h.Cdb);
        }
        if (ok) return true;
        // A drive reports UNIT ATTENTION once after a reset or a reboot; the command itself never ran.
        if (m_Sense.Valid && m_Sense.Key == SENSE_KEY_UNIT_ATTENTION && !attentionRetried) {
            attentionRetried = true;
            // Stepping attempt back makes this try free; the flag allows it once, so there are at
            // most tries + 1 sends. When the first try hits it, attempt returns to 0 and the
            // repeat runs without a wait.
            --attempt;
        }
    }
    return false;
}

bool UFDCommand::ReadPipe(UFDHandle h, uint8_t* buffer, uint32_t count, uint32_t& moved, uint32_t timeoutMs) {
    moved = 0;
    auto pipe = m_Env.handles->pipe(h);
    // An unknown handle gives false with moved 0, and exceptions from the pipe turn into false, so
    // none escapes into the retry loop.
    if (!pipe) return false;
    try {
        return pipe->read(buffer, count, timeoutMs, moved);
    } catch (...) {
        return false;
    }
}

bool UFDCommand::WritePipe(UFDHandle h, const uint8_t* buffer, uint32_t count, uint32_t& moved, uint32_t timeoutMs) {
    moved = 0;
    auto pipe = m_Env.handles->pipe(h);
    if (!pipe) return false;
    try {
        return pipe->write(buffer, count, timeoutMs, moved);
    } catch (...) {
        return false;
    }
}

uint32_t NextBulkTag() {
    // The first tag is kCbwTag's four bytes read little-endian; each call atomically returns the
    // next value, so concurrent commands on any object get different tags.
    static std::atomic<uint32_t> next{uint32_t(UFDVendor::kCbwTag[0]) | uint32_t(UFDVendor::kCbwTag[1]) << 8 |
                                      uint32_t(UFDVendor::kCbwTag[2]) << 16 | uint32_t(UFDVendor::kCbwTag[3]) << 24};
    return next.fetch_add(1, std::memory_order_relaxed);
}

bool UFDCommand::BulkResetRecovery(UFDHandle hIn, UFDHandle hOut) {
    // Bulk-only reset recovery: the class reset, then clear halt on the inbound and the outbound pipe.
    auto in = m_Env.handles->pipe(hIn);
    auto out = m_Env.handles->pipe(hOut);
    // Each step runs even after an earlier one failed, because the call sits left of && ok; the
    // result is false if any step failed or a pipe is unknown.
    bool ok = in && in->resetRecovery();
    ok = in && in->clearHalt() && ok;
    ok = out && out->clearHalt() && ok;
    return ok;
}

bool UFDCommand::ReadStatusWrapper(UFDHandle hIn, const uint8_t* tag, uint32_t timeoutMs, uint8_t* csw) {
    uint32_t moved = 0;
    // Zeroing first means bytes a short read did not fill compare as zero.
    std::memset(csw, 0, UFDVendor::kCswLength);
    if (!ReadPipe(hIn, csw, UFDVendor::kCswLength, moved, timeoutMs)) {
        Note("bulk-only: no status wrapper, reset recovery");
        return false;
    }
    // A wrapper whose tag is not this command's belongs to an earlier command: never taken for ours.
    const bool valid = moved == UFDVendor::kCswLength && std::memcmp(csw, UFDVendor::kCswSignature, 4) == 0 &&
                       std::memcmp(csw + 4, tag, 4) == 0 && csw[12] <= 2;
    // The wrapper must be full length, carry the signature and this command's tag, and hold a
    // status of 0, 1 or 2.
    if (!valid) {
        Note("bulk-only: invalid status wrapper (" + std::to_string(moved) + " bytes), reset recovery");
        return false;
    }
    // Status 2, phase error, needs reset recovery like a bad wrapper; status 1, command failed,
    // returns true here and is handled by the caller.
    if (csw[12] == 2) {
        Note("bulk-only: phase error, reset recovery");
        return false;
    }
    return true;
}

bool UFDCommand::FetchBulkSense(UFDHandle hIn, UFDHandle hOut, const uint8_t* cdb) {
    // REQUEST SENSE on the same pipes: the sense of the failed command, kept until this asks for it.
    auto sense = std::make_unique<tstUFDRequest>();
    // The block comes value-initialised, so unset CDB bytes are zero and, unlike InitCommand's
    // path, bytes 14-15 get no guard letters; 0x03 with allocation length 18 asks for 18 bytes of
    // sense.
    stScsiPassThrough& h = sense->Header;
    h.Length = sizeof(stScsiPassThrough);
    h.CdbLength = 6;
    h.DataIn = SCSI_IOCTL_DATA_IN;
    h.DataTransferLength = 18;
    h.TimeOutValue = UFDVendor::kTimeoutDefault;
    h.Cdb[0] = 0x03;
    h.Cdb[4] = 18;
    // Saved and restored because the REQUEST SENSE transfer overwrites m_u8LastBulkStatus with its
    // own status.
    const uint8_t status = m_u8LastBulkStatus;   // the failed command's, not REQUEST SENSE's
    // askSense false keeps a failing REQUEST SENSE from asking for sense again.
    const bool ok = BulkOnlyTransferOnce(sense.get(), hIn, hOut, false);
    m_u8LastBulkStatus = status;
    // On failure, length 0 makes ParseSense return no sense, and the log line then says no sense
    // data.
    KeepSense(sense->DataBuffer, ok ? 18 : 0, cdb);
    return ok;
}

bool UFDCommand::BulkOnlyTransfer(tstUFDRequest* pReq, UFDHandle hIn, UFDHandle hOut) {
    return BulkOnlyTransferOnce(pReq, hIn, hOut, true);
}

bool UFDCommand::BulkOnlyTransferOnce(tstUFDRequest* pReq, UFDHandle hIn, UFDHandle hOut, bool askSense) {
    stScsiPassThrough& h = pReq->Header;
    const uint32_t timeoutMs = h.TimeOutValue * 1000u;
    const uint32_t length = h.DataTransferLength;

    uint8_t cbw[UFDVendor::kCbwLength] = {};
    // Wrapper layout as filled here: signature at 0, tag at 4, data length little-endian at 8,
    // direction flag at 12, time-out code in the high nibble of 13, CDB length at 14, CDB from 15.
    std::memcpy(cbw, UFDVendor::kCbwSignature, 4);
    const uint32_t tag = NextBulkTag();
    for (int i = 0; i < 4; ++i) cbw[4 + i] = static_cast<uint8_t>(tag >> (8 * i));
    cbw[8] = static_cast<uint8_t>(length);
    cbw[9] = static_cast<uint8_t>(length >> 8);
    cbw[10] = static_cast<uint8_t>(length >> 16);
    cbw[11] = static_cast<uint8_t>(length >> 24);
    // Only data-in sets the direction flag; data-out and no-data both leave 0.
    cbw[12] = h.DataIn == SCSI_IOCTL_DATA_IN ? UFDVendor::kCbwFlagDataIn : 0;
    cbw[13] = static_cast<uint8_t>(UFDVendor::BulkTimeoutCode(h.TimeOutValue) << 4);
    cbw[14] = h.CdbLength;
    std::memcpy(cbw + 15, h.Cdb, std::min<size_t>(h.CdbLength, 16));

    uint8_t csw[UFDVendor::kCswLength] = {};
    uint32_t moved = 0;
    // After a failed phase the drive may still send its status; without one that is ours, reset
    // recovery comes before anything else is sent.
    auto failAfterStatus = [&] {
        // Reads a status wrapper if the drive still sends one and runs reset recovery only when
        // none of ours arrives; the phase always counts as failed.
        if (!ReadStatusWrapper(hIn, cbw + 4, timeoutMs, csw)) BulkResetRecovery(hIn, hOut);
        return false;
    };

    // A short write of the wrapper fails like a refused one.
    if (!WritePipe(hOut, cbw, sizeof cbw, moved, timeoutMs) || moved != sizeof cbw) return failAfterStatus();
    if (length != 0) {
        // The data goes through a separate staging vector of exactly length bytes rather than the
        // request buffer itself.
        std::vector<uint8_t> staging(length);
        if (h.DataIn == SCSI_IOCTL_DATA_IN) {
            if (!ReadPipe(hIn, staging.data(), length, moved, timeoutMs)) return failAfterStatus();
            // Only the bytes received are copied; a short data-in leaves the rest of DataBuffer as
            // it was and still goes on to the status phase.
            std::memcpy(pReq->DataBuffer, staging.data(), std::min(moved, length));
        } else {
            std::memcpy(staging.data(), pReq->DataBuffer, length);
            if (!WritePipe(hOut, staging.data(), length, moved, timeoutMs) || moved != length) return failAfterStatus();
        }
    }
    // Without a valid status wrapper the pipes are reset before the next command.
    if (!ReadStatusWrapper(hIn, cbw + 4, timeoutMs, csw)) {
        BulkResetRecovery(hIn, hOut);
        return false;
    }
    // Kept so FetchBulkSense can restore it after its own transfer.
    m_u8LastBulkStatus = csw[12];
    if (csw[12] == 0) return true;
    // Command failed: the drive holds its sense until REQUEST SENSE collects it.
    h.ScsiStatus = SCSI_STATUS_CHECK_CONDITION;
    // FetchBulkSense runs only for the original command, and the result stays false whether sense
    // arrives or not.
    if (askSense) FetchBulkSense(hIn, hOut, h.Cdb);
    return false;
}

// --- helpers shared by the builders ----------------------------------------------------------------

bool UFDCommand::SendIn(uint32_t length, uint32_t timeoutSec, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    stScsiPassThrough& h = m_pRequest->Header;
    h.DataIn = SCSI_IOCTL_DATA_IN;
    h.DataTransferLength = length;
    h.TimeOutValue = timeoutSec;
    return SendCommand(m_pRequest.get(), kTries, kRetryWaitMs, hVolume, hIn, hOut);
}

bool UFDCommand::SendOut(const uint8_t* data, uint32_t dataLength, uint32_t length, uint32_t timeoutSec,
                         UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // Checked here because the copy below writes up to length bytes into DataBuffer.
    if (length > UFD_DATA_BUFFER_SIZE) return false;
    stScsiPassThrough& h = m_pRequest->Header;
    h.DataIn = SCSI_IOCTL_DATA_OUT;
    h.DataTransferLength = length;
    h.TimeOutValue = timeoutSec;
    // At most length bytes are copied; past dataLength the buffer keeps InitCommand's zeros, e.g.
    // VendorSetRedundant sends 64 bytes then 448 zeros.
    if (data && dataLength) std::memcpy(m_pRequest->DataBuffer, data, std::min(dataLength, length));
    return SendCommand(m_pRequest.get(), kTries, kRetryWaitMs, hVolume, hIn, hOut);
}

bool UFDCommand::SendNoData(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    stScsiPassThrough& h = m_pRequest->Header;
    h.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    h.DataTransferLength = 0;
    return SendCommand(m_pRequest.get(), kTries, kRetryWaitMs, hVolume, hIn, hOut);
}

// --- SCSI ------------------------------------------------------------------------------------------

void UFDCommand::InitReadWrite10(uint8_t opCode, uint32_t address, uint16_t count) {
    // READ(10)/WRITE(10) layout: logical block address big-endian in bytes 2-5, sector count
    // big-endian in bytes 7-8.
    InitCommand(m_pRequest.get(), opCode);
    PutBE32(m_pRequest->Header.Cdb + 2, address);
    PutBE16(m_pRequest->Header.Cdb + 7, count);
}

bool UFDCommand::ScsiReadCapacity(uint8_t* out8, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // READ CAPACITY(10) returns 8 bytes: last logical block address and block length, both
    // big-endian.
    InitCommand(m_pRequest.get(), 0x25);
    m_pRequest->Header.CdbLength = 10;
    return SendInCopy(out8, 8, 8, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::ScsiReadSector(uint8_t* out512, uint32_t address, uint16_t count, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    InitReadWrite10(0x28, address, count);
    return SendInCopy(out512, 512, 512, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::ScsiRead10(uint8_t* out, uint32_t address, uint16_t count, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // Counts above kMaxSectors are refused before the CDB is built; 128 sectors move 65536 bytes.
    if (count > kMaxSectors) return false;
    InitReadWrite10(0x28, address, count);
    return SendInCopy(out, count * 512u, count * 512u, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::ScsiWrite10(const uint8_t* in, uint32_t address, uint16_t count, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    if (count > kMaxSectors) return false;
    InitReadWrite10(0x2A, address, count);
    return SendOut(in, count * 512u, count * 512u, UFDVendor::kTimeoutWrite10, hVolume, hIn, hOut);
}

bool UFDCommand::ScsiTestUnitReady(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    InitCommand(m_pRequest.get(), 0x00);
    return SendNoData(hVolume, hIn, hOut);
}

bool UFDCommand::ScsiInquiry(uint8_t* out128, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    InitCommand(m_pRequest.get(), UFDVendor::kOpCode);
    // Byte 0 becomes INQUIRY (0x12) with allocation length 128 in byte 4; the transfer asked is
    // 2048 bytes, but only 128 are copied out.
    m_pRequest->Header.Cdb[0] = 0x12;
    m_pRequest->Header.Cdb[4] = 0x80;
    return SendInCopy(out128, 128, 2048, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

// --- vendor commands -------------------------------------------------------------------------------

uint8_t* UFDCommand::BeginVendor(uint8_t function, uint8_t byte2, uint8_t byte3) {
    // Resets the block with the vendor opcode and guard letters, then writes the function and two
    // argument bytes; the returned CDB pointer lets builders set further bytes.
    InitCommand(m_pRequest.get(), UFDVendor::kOpCode);
    uint8_t* cdb = m_pRequest->Header.Cdb;
    cdb[1] = function;
    cdb[2] = byte2;
    cdb[3] = byte3;
    return cdb;
}

bool UFDCommand::SendInCopy(uint8_t* out, uint32_t copyLength, uint32_t length, uint32_t timeoutSec,
                            UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    if (!SendIn(length, timeoutSec, hVolume, hIn, hOut)) return false;
    // The copy starts at the buffer's first byte and may be shorter than the transfer; copyLength
    // 0 copies nothing.
    if (copyLength) std::memcpy(out, m_pRequest->DataBuffer, copyLength);
    return true;
}

uint32_t UFDCommand::PageTransferLength(uint32_t normalLength) const {
    // The 12K flag counts only for 16 KiB pages; then 12288 bytes move instead of the asked
    // length, e.g. 16384.
    const bool page12K = AFMI::Byte(m_pAFMI, AFMIPos::u8Page12K) != 0 && u8PageKB == 16;
    return page12K ? 12288u : normalLength;
}

namespace {
// CDB bytes 3-8 of the page commands: length in sectors, chip enable, page address.
void PutPageFields(uint8_t* cdb, uint32_t length, uint8_t ce, uint32_t pageAddress) {
    // Length goes in whole sectors, e.g. 16384 bytes becomes 32, and the page address big-endian
    // in bytes 5-8.
    cdb[3] = static_cast<uint8_t>(length / 512);
    cdb[4] = ce;
    PutBE32(cdb + 5, pageAddress);
}
// CDB bytes 3-11 of the erase and scan runs.
void PutBlockRun(uint8_t* cdb, uint8_t ce, uint16_t first, uint16_t count, uint16_t ppb, uint8_t option) {
    // The erase/scan flag goes in byte 3, then chip enable, first block, block count and pages per
    // block (16-bit big-endian each), and the option in byte 11.
    cdb[3] = UFDVendor::kEraseScanFlag;
    cdb[4] = ce;
    PutBE16(cdb + 5, first);
    PutBE16(cdb + 7, count);
    PutBE16(cdb + 9, ppb);
    cdb[11] = option;
}
} // namespace

bool UFDCommand::VendorCodeInfo(uint8_t sub, uint8_t* out, uint32_t askedLength, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    if (askedLength > UFD_DATA_BUFFER_SIZE) return false;
    BeginVendor(UFDVendor::kFnCode, sub);
    // The drive is asked for whole sectors; e.g. askedLength 100 transfers 512 and copies back
    // 100.
    return SendInCopy(out, askedLength, RoundUp512(askedLength), UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorReturnToBCode(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnCode, UFDVendor::kSubReturnToBCode);
    return SendInCopy(out32, 32, 0, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorInitialMGB(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnCode, UFDVendor::kSubInitialMGB);
    return SendIn(0, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorReadDeviceTag(uint8_t* out32, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnCode, UFDVendor::kSubReadDeviceTag);
    return SendInCopy(out32, 32, 32, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorGetStatus(uint8_t* out, uint8_t length, int kind, uint16_t value, uint8_t selector,
                                 UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // Kind 3 uses its own function code and always transfers 512 bytes; the other kinds round
    // length up to whole sectors. value goes big-endian in bytes 3-4.
    uint8_t* cdb = BeginVendor(kind == 3 ? UFDVendor::kFnGetStatusKind3 : UFDVendor::kFnGetStatus, selector);
    PutBE16(cdb + 3, value);
    const uint32_t transfer = kind == 3 ? 512u : RoundUp512(length);
    return SendInCopy(out, length, transfer, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorDownloadCode(const uint8_t* image, uint32_t length, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    if (length > 0xFFFF) return false;   // the length field is 16 bits
    uint8_t* cdb = BeginVendor(UFDVendor::kFnDownload, 0x80, 0x00);
    PutBE16(cdb + 4, length);
    cdb[6] = 0x01;
    return SendOut(image, length, length, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorGetFlashID(uint8_t* out64, uint8_t startByte, uint8_t idLength, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // Start byte and ID length go in bytes 5 and 6; 512 bytes are transferred and the first 64
    // returned.
    uint8_t* cdb = BeginVendor(UFDVendor::kFnFlashRead, UFDVendor::kSubFlashID, 0x01);
    cdb[5] = startByte;
    cdb[6] = idLength;
    return SendInCopy(out64, 64, 512, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorEraseRun(uint8_t ce, uint16_t firstBlock, uint16_t blockCount, uint16_t pagesPerBlock, uint8_t option,
                                uint32_t timeoutSec, uint8_t* reply8192, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // Erase and scan share the CDB layout and reply length, differing in sub-function and
    // time-out, which the caller supplies for erase.
    PutBlockRun(BeginVendor(UFDVendor::kFnFlashRead, UFDVendor::kSubErase), ce, firstBlock, blockCount, pagesPerBlock, option);
    return SendInCopy(reply8192, UFDVendor::kEraseScanReplyLength, UFDVendor::kEraseScanReplyLength, timeoutSec, hVolume, hIn, hOut);
}

bool UFDCommand::VendorScanRun(uint8_t ce, uint16_t firstBlock, uint16_t blockCount, uint16_t pagesPerBlock, uint8_t option,
                               uint8_t* reply8192, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    PutBlockRun(BeginVendor(UFDVendor::kFnFlashRead, UFDVendor::kSubScan), ce, firstBlock, blockCount, pagesPerBlock, option);
    return SendInCopy(reply8192, UFDVendor::kEraseScanReplyLength, UFDVendor::kEraseScanReplyLength, UFDVendor::kTimeoutDefault,
                      hVolume, hIn, hOut);
}

bool UFDCommand::VendorReadPage(uint8_t* out, uint8_t ce, uint32_t pageAddress, uint8_t option, uint8_t kib,
                                UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // kib counts KiB, e.g. 16 asks 16384 bytes; that request, not the transfer length, bounds the
    // copy to out.
    const uint32_t wanted = kib * 1024u;
    if (wanted > UFD_DATA_BUFFER_SIZE) return false;
    const uint32_t length = PageTransferLength(wanted);
    uint8_t* cdb = BeginVendor(UFDVendor::kFnFlashRead, UFDVendor::kSubPage);
    PutPageFields(cdb, length, ce, pageAddress);
    cdb[9] = option;
    cdb[10] = kib;
    return SendInCopy(out, wanted, length, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorReadRetry(uint8_t* out, uint8_t ce, uint32_t pageAddress, uint8_t marker, uint32_t length,
                                 UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    if (length > UFD_DATA_BUFFER_SIZE) return false;
    uint8_t* cdb = BeginVendor(UFDVendor::kFnFlashRead, UFDVendor::kSubPage);
    PutPageFields(cdb, length, ce, pageAddress);
    // Byte 10 set to 2 with the marker in byte 11 distinguishes this read from VendorReadPage,
    // which puts kib in byte 10.
    cdb[10] = 0x02;
    cdb[11] = marker;
    return SendInCopy(out, length, length, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorGetRedundant(uint8_t* out512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnFlashRead, UFDVendor::kSubRedundant, 0x01);
    return SendInCopy(out512, 512, 512, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorGetEnhanceSLCParameter(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnFlashRead, UFDVendor::kSubEnhanceSLC);
    return SendIn(0, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorSetFMC(const uint8_t* block512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, uint8_t countByte) {
    // The count goes in byte 4 of the CDB that BeginVendor returns.
    BeginVendor(UFDVendor::kFnFlashWrite, UFDVendor::kSubFMC, 0x01)[4] = countByte;
    return SendOut(block512, 512, 512, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorWritePage(const uint8_t* data, uint8_t ce, uint32_t pageAddress, uint8_t optionA, uint8_t kib,
                                 uint8_t optionB, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // The transfer length follows the header's page size (or 12288 for 12K pages), while kib *
    // 1024 only limits how much of data is copied in.
    const uint32_t length = PageTransferLength(u16PageSize);
    uint8_t* cdb = BeginVendor(UFDVendor::kFnFlashWrite, UFDVendor::kSubWritePage);
    PutPageFields(cdb, length, ce, pageAddress);
    cdb[9] = optionA;
    cdb[10] = kib;
    cdb[11] = optionB;
    return SendOut(data, kib * 1024u, length, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorSetRedundant(const uint8_t* in64, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnFlashWrite, UFDVendor::kSubWriteRedundant, 0x01);
    return SendOut(in64, 64, 512, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorDownloadBadBlockMark(const stBadBlockMarkEntry* entries, uint32_t count, uint8_t valueA, uint8_t valueB,
                                            uint8_t markMode, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    if (count > 128) return false;   // 128 entries of 4 bytes fill the 512-byte block
    uint8_t* cdb = BeginVendor(UFDVendor::kFnFlashWrite, UFDVendor::kSubBadBlockMark, 0x01);
    cdb[4] = static_cast<uint8_t>(count);
    cdb[5] = valueA;
    cdb[6] = valueB;
    cdb[8] = markMode;
    uint8_t block[512] = {};
    // Each entry fills four bytes, page offset then column, both big-endian; bytes past count
    // entries stay zero.
    for (uint32_t i = 0; i < count; ++i) {
        PutBE16(block + 4 * i, entries[i].u16PageOffset);
        PutBE16(block + 4 * i + 2, entries[i].u16Column);
    }
    return SendOut(block, 512, 512, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorReboot(uint8_t mode, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnReboot)[4] = mode;
    return SendNoData(hVolume, hIn, hOut);
}

bool UFDCommand::VendorRebootToSCode(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnReboot)[4] = UFDVendor::kRebootToSCode;
    return SendIn(31, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorSendConfigBlock(const uint8_t* in512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnSendConfigBlock);
    return SendOut(in512, 512, 512, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorReadConfigBlock(uint8_t* out512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnReadConfigBlock);
    return SendInCopy(out512, 512, 512, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorConfigFlashDisk(const uint8_t* in512, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    BeginVendor(UFDVendor::kFnConfigFlashDisk);
    return SendOut(in512, 512, 512, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorWritePageWithRdnt(const uint8_t* data, uint32_t length, const uint8_t* rdnt4, uint32_t address, uint8_t ce,
                                         UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    if (length > UFD_DATA_BUFFER_SIZE) return false;
    // Chip enable in byte 2, page address big-endian in bytes 3-6, four redundant bytes in 8-11.
    uint8_t* cdb = BeginVendor(UFDVendor::kFnWritePageWithRdnt, ce);
    PutBE32(cdb + 3, address);
    std::memcpy(cdb + 8, rdnt4, 4);
    return SendOut(data, length, length, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorReadPageWithRdnt(uint8_t* out, uint32_t length, uint32_t address, uint8_t ce,
                                        UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    if (length > UFD_DATA_BUFFER_SIZE) return false;
    // Chip enable in byte 2 and the address big-endian in bytes 3-6; length bytes are transferred
    // and copied.
    PutBE32(BeginVendor(UFDVendor::kFnReadPageWithRdnt, ce) + 3, address);
    return SendInCopy(out, length, length, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

bool UFDCommand::VendorFullRWRun(uint8_t ce, uint16_t firstBlock, uint16_t blockCount, uint8_t pattern, uint8_t ecc, uint8_t option,
                                 uint8_t* reply1024, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    // Chip enable, then first block and count big-endian in bytes 3-6, then pattern, ECC and
    // option in bytes 7-9, with the full read/write time-out.
    uint8_t* cdb = BeginVendor(UFDVendor::kFnFullRW, ce);
    PutBE16(cdb + 3, firstBlock);
    PutBE16(cdb + 5, blockCount);
    cdb[7] = pattern;
    cdb[8] = ecc;
    cdb[9] = option;
    return SendInCopy(reply1024, UFDVendor::kFullRWReplyLength, UFDVendor::kFullRWReplyLength, UFDVendor::kTimeoutFullRW,
                      hVolume, hIn, hOut);
}

bool UFDCommand::ReadSysData(uint8_t* out, uint32_t length, uint8_t selector, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut) {
    if (length > UFD_DATA_BUFFER_SIZE) return false;
    // Byte 3 gives the length in sectors, e.g. 4096 bytes becomes 8.
    BeginVendor(UFDVendor::kFnReadSysData, selector, static_cast<uint8_t>(length / 512));
    return SendInCopy(out, length, length, UFDVendor::kTimeoutDefault, hVolume, hIn, hOut);
}

// --- opening and closing ---------------------------------------------------------------------------

namespace {
std::mutex g_accessMutex;
// Nodes already reported; a node is reported once per process, and this set and the handler are
// guarded by g_accessMutex.
std::set<std::string> g_accessReported;
std::function<void(const std::string&)> g_accessHandler;

void NoteOpenFailure(const gw::io::OpenFailure& why) {
    // Only permission errors that name a node are reported; other open failures are silent here.
    if ((why.error == EACCES || why.error == EPERM) && !why.node.empty()) ReportAccessDenied(why.node);
}
} // namespace

std::string ReportAccessDenied(const std::string& node) {
    const std::string text = "Permission denied on " + node +
                             ": the station's user may not open this drive node. Install the udev rule of "
                             "\"Real drives: granting access\" in README.md and log in again.";
    // The handler is copied under the lock and called after it is released, so it may call
    // SetAccessDeniedHandler without deadlocking on the non-recursive mutex.
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(g_accessMutex);
        // A node already reported returns the text without logging or calling the handler again.
        if (!g_accessReported.insert(node).second) return text;
        handler = g_accessHandler;
    }
    WriteDebugInfo(text.c_str());
    if (handler) handler(text);
    return text;
}

void SetAccessDeniedHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(g_accessMutex);
    g_accessHandler = std::move(handler);
}

void OpenDevice(const std::string& path, stDriveHandles& handles, bool useVendorDriver, gw::io::HandleTable& table) {
    // Cleared first so handles from an earlier open never survive a failed one.
    handles = stDriveHandles{};
    gw::io::OpenFailure why, whyIn;
    if (useVendorDriver) {
        // Under the device path, PIPE01 is opened as the outbound pipe and PIPE00 as the inbound
        // one.
        handles.hPipeOut = table.openPipe(path + "\\PIPE01", &why);
        handles.hPipeIn = table.openPipe(path + "\\PIPE00", &whyIn);
        // The inbound failure is noted here; why, from the outbound or volume open, is noted
        // below.
        NoteOpenFailure(whyIn);
    } else {
        handles.hVolume = table.openVolume(path, &why);
    }
    NoteOpenFailure(why);
}

bool CloseDevice(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, bool useVendorDriver, gw::io::HandleTable& table) {
    if (useVendorDriver) {
        // Only open handles are closed, and the result is true in every case.
        if (gw::io::isOpenHandle(hIn)) table.close(hIn);
        if (gw::io::isOpenHandle(hOut)) table.close(hOut);
    } else if (gw::io::isOpenHandle(hVolume)) {
        table.close(hVolume);
    }
    return true;
}
