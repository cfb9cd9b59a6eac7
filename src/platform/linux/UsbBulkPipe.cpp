// Stands in for the vendor driver's bulk pipes: libusb on the drive's mass-storage interface.
#include "platform/linux/UsbBulkPipe.h"

#include <libusb.h>

#include <cerrno>
#include <fstream>

namespace gw::linux_io {

// A path ending in \PIPE00 is the inbound pipe and one ending in \PIPE01 the outbound one; the
// prefix must be non-empty: "X\PIPE00" gives {"X", true}.
std::optional<PipePath> parsePipePath(const std::string& path) {
    static const std::string in = "\\PIPE00", out = "\\PIPE01";
    auto endsWith = [&](const std::string& s) {
        return path.size() > s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    if (endsWith(in)) return PipePath{path.substr(0, path.size() - in.size()), true};
    if (endsWith(out)) return PipePath{path.substr(0, path.size() - out.size()), false};
    return std::nullopt;
}

namespace {
// Parses the first whitespace-separated token whole in `base`; partial parses, values above 255
// and the exceptions of stoul all give nullopt.
std::optional<unsigned> readNumber(const std::filesystem::path& file, int base) {
    std::ifstream f(file);
    std::string text;
    if (!(f >> text)) return std::nullopt;
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(text, &used, base);
        if (used != text.size() || v > 255) return std::nullopt;
        return static_cast<unsigned>(v);
    } catch (...) {
        return std::nullopt;
    }
}
} // namespace

std::optional<UsbInterfaceAddress> readInterfaceAddress(const std::filesystem::path& interfaceDir) {
    // "1-1.4:1.0" is interface 0 of configuration 1 of device "1-1.4", whose directory is its sibling.
    const std::string name = interfaceDir.filename().string();
    // No colon, or a colon at the start, means the name is not an interface directory.
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return readInterfaceAddress(interfaceDir, interfaceDir.parent_path() / name.substr(0, colon));
}

std::optional<UsbInterfaceAddress> readInterfaceAddress(const std::filesystem::path& interfaceDir,
                                                        const std::filesystem::path& deviceDir) {
    // bInterfaceNumber is read as hex, busnum and devnum as decimal.
    const auto number = readNumber(interfaceDir / "bInterfaceNumber", 16);
    const auto bus = readNumber(deviceDir / "busnum", 10);
    const auto dev = readNumber(deviceDir / "devnum", 10);
    if (!number || !bus || !dev) return std::nullopt;
    return UsbInterfaceAddress{static_cast<uint8_t>(*bus), static_cast<uint8_t>(*dev), static_cast<uint8_t>(*number)};
}

UsbOutcome mapUsbResult(int r) {
    UsbOutcome o;
    // Exactly one of ok, timedOut or stalled is set for those three codes; any other code leaves
    // all three false.
    o.ok = r == LIBUSB_SUCCESS;
    o.timedOut = r == LIBUSB_ERROR_TIMEOUT;
    o.stalled = r == LIBUSB_ERROR_PIPE;
    return o;
}

int errnoOfUsbResult(int r) {
    // Codes not listed, including stall and overflow, become EIO.
    switch (r) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    default: return EIO;
    }
}

ControlSetup bulkOnlyResetSetup(uint8_t interfaceNumber) {
    // A class request to the interface, host to device, with wIndex carrying the interface number
    // and no data stage.
    const auto type = static_cast<uint8_t>(static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_CLASS) |
                                          static_cast<uint8_t>(LIBUSB_RECIPIENT_INTERFACE) |
                                          static_cast<uint8_t>(LIBUSB_ENDPOINT_OUT));
    return ControlSetup{type, 0xFF, 0, interfaceNumber, 0};
}

std::shared_ptr<UsbInterface> UsbInterface::open(std::shared_ptr<libusb_context> ctx, const UsbInterfaceAddress& where,
                                                 int* error) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    // ENODEV stands until something better is known, covering no device at that bus and address
    // and no bulk pair on the interface.
    err = ENODEV;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx.get(), &list);
    if (n < 0) {
        err = errnoOfUsbResult(static_cast<int>(n));
        return nullptr;
    }
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n; ++i)
        if (libusb_get_bus_number(list[i]) == where.bus && libusb_get_device_address(list[i]) == where.address) found = list[i];
    std::shared_ptr<UsbInterface> iface(new UsbInterface);
    iface->interface_ = where.interfaceNumber;
    iface->context_ = ctx;
    if (found) {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(found, &config) == 0) {
            for (int i = 0; i < config->bNumInterfaces; ++i) {
                const libusb_interface& it = config->interface[i];
                if (it.num_altsetting < 1 || it.altsetting[0].bInterfaceNumber != where.interfaceNumber) continue;
                // Only the first alternate setting is scanned; a later bulk endpoint replaces an
                // earlier one of the same direction.
                for (int e = 0; e < it.altsetting[0].bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = it.altsetting[0].endpoint[e];
                    if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                    if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) iface->epIn_ = ep.bEndpointAddress;
                    else iface->epOut_ = ep.bEndpointAddress;
                }
            }
            libusb_free_config_descriptor(config);
        }
        // The device is opened only when both bulk directions were found.
        if (iface->epIn_ && iface->epOut_) {
            const int r = libusb_open(found, &iface->handle_);
            if (r != 0) {
                iface->handle_ = nullptr;
                err = errnoOfUsbResult(r);
            }
        }
    }
    // Unreferencing the list here is fine because libusb_open holds its own reference to the
    // opened device.
    libusb_free_device_list(list, 1);
    // Returning nullptr from here on drops `iface`, whose destructor closes the handle.
    if (!iface->handle_) return nullptr;
    if (libusb_kernel_driver_active(iface->handle_, where.interfaceNumber) == 1) {
        if (const int r = libusb_detach_kernel_driver(iface->handle_, where.interfaceNumber); r != 0) {
            err = errnoOfUsbResult(r);
            return nullptr;
        }
        // Remembered so the destructor hands the interface back to the kernel driver.
        iface->reattach_ = true;
    }
    if (const int r = libusb_claim_interface(iface->handle_, where.interfaceNumber); r != 0) {
        err = errnoOfUsbResult(r);
        return nullptr;
    }
    err = 0;
    return iface;
}

UsbInterface::~UsbInterface() {
    // Release, reattach, then close: the handle must still be open for the first two steps.
    if (!handle_) return;
    libusb_release_interface(handle_, interface_);
    if (reattach_) libusb_attach_kernel_driver(handle_, interface_);
    libusb_close(handle_);
}

bool UsbBulkPipe::transfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) {
    int moved = 0;
    // usbTimeout converts the caller's milliseconds into libusb's value; the length is passed as
    // int.
    const int r = libusb_bulk_transfer(iface_->handle(), endpoint, data, static_cast<int>(length), &moved, usbTimeout(timeoutMs));
    // Bytes moved are reported even when the transfer fails, so a partial transfer is visible to
    // the caller.
    transferred = moved > 0 ? static_cast<uint32_t>(moved) : 0;
    const UsbOutcome outcome = mapUsbResult(r);
    // A device that refuses a data phase stalls the endpoint; clear it so the status wrapper can still be read.
    if (outcome.stalled) libusb_clear_halt(iface_->handle(), endpoint);
    return outcome.ok;
}

bool UsbBulkPipe::write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) {
    // A pipe moves data in one direction only; the wrong call returns false without I/O.
    if (inbound_) return false;
    return transfer(iface_->endpointOut(), const_cast<uint8_t*>(data), length, timeoutMs, transferred);
}

bool UsbBulkPipe::read(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t& transferred) {
    if (!inbound_) return false;
    return transfer(iface_->endpointIn(), data, length, timeoutMs, transferred);
}

bool UsbBulkPipe::clearHalt() {
    // Clears the halt on the pipe's own endpoint; true only when libusb reports success.
    return libusb_clear_halt(iface_->handle(), inbound_ ? iface_->endpointIn() : iface_->endpointOut()) == 0;
}

bool UsbBulkPipe::resetRecovery() {
    const ControlSetup s = bulkOnlyResetSetup(iface_->interfaceNumber());
    // The reset is waited on for up to 3000 ms; any non-negative result counts as success.
    return libusb_control_transfer(iface_->handle(), s.requestType, s.request, s.value, s.index, nullptr, s.length, 3000) >= 0;
}

} // namespace gw::linux_io
