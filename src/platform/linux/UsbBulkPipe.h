// Stands in for the vendor driver's two bulk pipes ("\PIPE00" in, "\PIPE01" out): libusb bulk
// transfers on the drive's mass-storage interface, with usb-storage detached from that interface
// only while a pipe is open and reattached when the last pipe closes.
#pragma once
#include "platform/io/ScsiTransport.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct libusb_context;
struct libusb_device_handle;

namespace gw::linux_io {

// A device interface path is the one the topology hands out or the sysfs directory of the USB
// interface, for example "/sys/bus/usb/devices/1-1.4:1.0" (see resolveInterfaceAddress); the pipes
// are that path followed by "\PIPE00" or "\PIPE01".
struct PipePath {
    std::string interfacePath;
    bool inbound = false;   // PIPE00
};
std::optional<PipePath> parsePipePath(const std::string& path);

// Bus number, device address and interface number of an interface directory, read from sysfs.
struct UsbInterfaceAddress {
    uint8_t bus = 0;
    uint8_t address = 0;
    uint8_t interfaceNumber = 0;
};
// The one-argument form finds the device directory as the interface directory's sibling, as in
// /sys/bus/usb/devices.
std::optional<UsbInterfaceAddress> readInterfaceAddress(const std::filesystem::path& interfaceDir);
std::optional<UsbInterfaceAddress> readInterfaceAddress(const std::filesystem::path& interfaceDir,
                                                        const std::filesystem::path& deviceDir);

// What a libusb transfer result means to the command layer.
struct UsbOutcome {
    bool ok = false;
    bool timedOut = false;
    bool stalled = false;
};
UsbOutcome mapUsbResult(int libusbResult);
// The errno that a failed libusb open or claim stands for (EACCES for LIBUSB_ERROR_ACCESS).
int errnoOfUsbResult(int libusbResult);

// The setup packet of the bulk-only mass-storage reset (class request 0xFF to the interface).
struct ControlSetup {
    uint8_t requestType, request;
    uint16_t value, index, length;
};
ControlSetup bulkOnlyResetSetup(uint8_t interfaceNumber);

// Libusb's time-out 0 means "wait forever"; ours never does.
inline unsigned int usbTimeout(uint32_t timeoutMs) { return timeoutMs == 0 ? 1u : timeoutMs; }

// One claimed interface shared by its inbound and outbound pipe.
class UsbInterface {
public:
    // nullptr when the device is gone or cannot be opened or claimed, with the errno in `error`.
    static std::shared_ptr<UsbInterface> open(std::shared_ptr<libusb_context> ctx, const UsbInterfaceAddress& where,
                                              int* error = nullptr);
    ~UsbInterface();
    UsbInterface(const UsbInterface&) = delete;
    UsbInterface& operator=(const UsbInterface&) = delete;

    libusb_device_handle* handle() const { return handle_; }
    uint8_t interfaceNumber() const { return interface_; }
    uint8_t endpointIn() const { return epIn_; }
    uint8_t endpointOut() const { return epOut_; }

private:
    UsbInterface() = default;
    std::shared_ptr<libusb_context> context_;   // outlives the handle
    libusb_device_handle* handle_ = nullptr;
    uint8_t interface_ = 0, epIn_ = 0, epOut_ = 0;
    bool reattach_ = false;
};

class UsbBulkPipe final : public io::BulkPipe {
public:
    UsbBulkPipe(std::shared_ptr<UsbInterface> iface, bool inbound) : iface_(std::move(iface)), inbound_(inbound) {}
    bool write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) override;
    bool read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) override;
    bool clearHalt() override;
    bool resetRecovery() override;

private:
    bool transfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred);
    std::shared_ptr<UsbInterface> iface_;
    bool inbound_;
};

} // namespace gw::linux_io
