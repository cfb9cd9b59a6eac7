/*
 * Builds a snapshot of the USB topology from a topology source and answers per-port queries
 * against it. EnumRootHubs fills the root hub slots of an HCD_DEVICE. GetUSBDeviceInfo then walks
 * each root hub through the recursive EnumHubPorts, which stores every port of every tier flat in
 * that root hub's Port array, each tagged with a node text built by RootNodeText and NextNodeText
 * and, for storage devices, the volume found by FindDiskDriveLetter. PortNumberOfNode reads the
 * hub port number back out of such a node text, so GetPortDeviceInfo and CycleHubPort can query,
 * and optionally cycle, one port. The overloads without a source use the station's source and
 * g_UseVendorDriver, and a mutex-guarded table keeps per-port storage type text shared across
 * threads.
 */
#include "GetUSBDevice.h"

#include "Trace.h"

#include "platform/forms/Forms.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

using gw::io::UsbConnectionStatus;
using gw::io::UsbTopologySource;

// Nonzero makes the station-source overloads of GetPortDeviceInfo and CycleHubPort take the
// vendor-driver branch, which reports an interface path instead of a volume path.
uint8_t g_UseVendorDriver = 0;

namespace {

std::mutex g_storTypeMutex;
// One slot per production port 0 to 15, plus slot 16 that every out-of-range index reads and
// writes, so a bad index never goes past the array.
std::array<std::string, 17> g_storType;

// Uppercase hex, zero-padded to at least `digits` places: Hex(10, 1) is "A" and Hex(3, 2) is "03";
// a wider value is not cut, so Hex(16, 1) is "10".
std::string Hex(int value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(value));
    return buf;
}

// The instance IDs of the root hubs in snapshot order, as EnumRootHubs records them.
std::vector<std::string> RootHubIds(UsbTopologySource& source) {
    std::vector<std::string> out;
    auto ids = source.usbClassDevices();
    if (!ids) return out;
    for (const auto& id : *ids) {
        // Same cap and the same "HUB" filter as EnumRootHubs (its HUB20 and HUB30 ids also contain
        // "HUB"), so index n here is hubs[n] there and gets the same root node text.
        if (out.size() >= USB_DEVICE_HCD_MAX) break;
        if (id.find("HUB") != std::string::npos) out.push_back(id);
    }
    return out;
}

// The node text of root hub n (1-based): its number; from 10 on, "0" + its number, which no text
// of root hubs 1 to 9 begins with, so no port of one root hub takes the text of another's.
std::string RootNodeText(size_t n) { return n < 10 ? std::to_string(n) : "0" + std::to_string(n); }

// The volume class cannot be listed: the operator is told. A port worker never waits for the answer;
// the message is shown on the GUI thread.
void ReportNoVolumeClass() {
    // Static, so the posted lambda, which may run after this function returns, still refers to
    // live text.
    static const std::string text = "cannot get class device";
    gw::forms::Application& a = gw::forms::app();
    if (a.isGuiThread())
        gw::forms::messageBox(text, a.title());
    else
        a.post([&a] { gw::forms::messageBox(text, a.title()); });
}

// The returned pointer stays valid only while the caller keeps `keep` alive; null when the station
// has no source.
UsbTopologySource* StationSource(std::shared_ptr<UsbTopologySource>& keep) {
    keep = gw::io::usbTopologySource();
    return keep.get();
}

} // namespace

std::unique_ptr<HCD_DEVICE> NewHCDDevice() { return std::make_unique<HCD_DEVICE>(); }

std::string GetUSBStorType(int portIndex) {
    std::lock_guard lock(g_storTypeMutex);
    // Indices outside 0 to 15 all share slot 16.
    return g_storType[portIndex >= 0 && portIndex < 16 ? portIndex : 16];
}

void SetUSBStorType(int portIndex, const std::string& value) {
    std::lock_guard lock(g_storTypeMutex);
    g_storType[portIndex >= 0 && portIndex < 16 ? portIndex : 16] = value;
}

// Advances a node text to port `portIndex`. Only the part after the first rootTextLength-1
// characters is measured against depth+1, so root text "012" behaves like the one-character "2".
// Depth 0, root "1": "1" becomes "11", then "11" becomes "12", and port 10 gives "1A". Depth 1
// under "1303": it becomes "1301", then "1302".
std::string NextNodeText(const std::string& text, int depth, int portIndex, size_t rootTextLength) {
    // With rootTextLength 0 there is no prefix; the min keeps substr in range when the text is
    // shorter than the root text.
    const size_t keep = rootTextLength > 0 ? std::min(rootTextLength - 1, text.size()) : 0;
    const std::string prefix = text.substr(0, keep);
    std::string s = text.substr(keep);
    const size_t length = s.size();
    const size_t level = static_cast<size_t>(depth) + 1;
    // Text shorter than the level: the depth digit goes in before the port, e.g. "5" at depth 2,
    // port 3 gives "523".
    if (length < level) {
        SendTrace("Str_Node.Length() < HubDepth+1");
        s = s + std::to_string(depth) + Hex(portIndex, 1);
    } else if (length > level) {
        SendTrace("Str_Node.Length() > HubDepth+1");
        // Text longer than the level: its last two characters become the port as two hex digits,
        // or, when only two characters remain, the last one becomes one hex digit.
        s = length > 2 ? s.substr(0, length - 2) + Hex(portIndex, 2) : s.substr(0, length - 1) + Hex(portIndex, 1);
    } else {
        // Exactly at the level, as at a root hub's first port, the port digit is appended.
        SendTrace("Str_Node = Str_Node + IntToHex(PortIndex,1)");
        s = s + Hex(portIndex, 1);
    }
    return prefix + s;
}

// Without a station source the snapshot holds no root hubs, so callers see an empty topology.
void GetUSBDeviceInfo(HCD_DEVICE& hcd) {
    std::shared_ptr<UsbTopologySource> keep;
    if (auto* source = StationSource(keep)) {
        GetUSBDeviceInfo(hcd, *source);
    } else {
        hcd.TotalHCD = 0;
    }
}

// Resets the count on each call, then takes ids containing "HUB" in source order up to
// USB_DEVICE_HCD_MAX; "HUB20" or "HUB30" in the id sets the matching flag, any other hub gets
// neither.
void EnumRootHubs(HCD_DEVICE& hcd, UsbTopologySource& source) {
    hcd.TotalHCD = 0;
    auto ids = source.usbClassDevices();
    if (!ids) return;
    for (const auto& id : *ids) {
        if (hcd.TotalHCD >= USB_DEVICE_HCD_MAX) break;
        uint8_t is20 = 0, is30 = 0;
        if (id.find("HUB20") != std::string::npos)
            is20 = 1;
        else if (id.find("HUB30") != std::string::npos)
            is30 = 1;
        else if (id.find("HUB") == std::string::npos)
            continue;
        HUB20_Device& hub = hcd.hubs[hcd.TotalHCD];
        SetField(hub.InstanceID, id);
        SendTrace("HCD" + std::to_string(hcd.TotalHCD) + " : " + id);
        hub.IsHub20 = is20;
        hub.IsHub30 = is30;
        hcd.TotalHCD += 1;
    }
}

// The hub path comes from each slot's InstanceID, so EnumRootHubs must run first. A root hub whose
// node the source cannot return keeps its slot as EnumRootHubs left it, with no ports walked.
void GetUSBDeviceInfo(HCD_DEVICE& hcd, UsbTopologySource& source) {
    SendTrace("Get USB Device Info");
    EnumRootHubs(hcd, source);
    for (int n = 0; n < hcd.TotalHCD; ++n) {
        HUB20_Device& hub = hcd.hubs[n];
        const std::string path = gw::io::rootHubPath(hub.InstanceID);
        SendTrace("Root Hub Name : " + path);
        auto node = source.hubNode(path);
        if (!node) {
            SendTrace("Do not get HUB handle");
            continue;
        }
        SendTrace("HUB -> PORT : " + std::to_string(node->portCount));
        const uint8_t is20 = hub.IsHub20, is30 = hub.IsHub30;
        // The path was already taken from InstanceID, so the slot can be cleared here; the saved
        // 2.0/3.0 flags are put back right after.
        hub.InstanceID[0] = '\0';
        hub.TotalPort = 0;
        for (auto& port : hub.Port) port = PORT_STATUS{};
        hub.IsHub20 = is20;
        hub.IsHub30 = is30;
        // The text every node of this tree starts with: "3" for the third root hub, "012" for the
        // twelfth.
        const std::string rootText = RootNodeText(static_cast<size_t>(n) + 1);
        EnumHubPorts(source, node->portCount, rootText, path, hub, 0, rootText.size());
    }
}

// "0" when the source gives no connection or an empty driver key, the same placeholder
// EnumHubPorts stores.
std::string GetDriverKeyName(UsbTopologySource& source, const std::string& hubPath, int port) {
    auto c = source.portConnection(hubPath, port);
    if (!c || c->driverKeyName.empty()) return "0";
    return c->driverKeyName;
}

// Ports of downstream hubs land in the same flat hub.Port array as the root hub's, after the hub
// entry leading to them, with HUBCount holding their depth; `node` is taken by value so a child
// call's changes stay inside it.
void EnumHubPorts(UsbTopologySource& source, int portCount, std::string node, const std::string& hubPath,
                  HUB20_Device& hub, int depth, size_t rootTextLength) {
    static const char* const kStatus[] = {"No device connected",      "Device connected",
                                          "Device FAILED enumeration", "Device general FAILURE",
                                          "Device caused overcurrent", "Not enough power for device"};
    SendTrace("Get Port Data");
    SendTrace("PortCount: " + std::to_string(portCount));
    for (int portIndex = 1; portIndex <= portCount; ++portIndex) {
        SendTrace("PortIndex: " + std::to_string(portIndex));
        node = NextNodeText(node, depth, portIndex, rootTextLength);
        SendTrace(node + " : " + std::to_string(hub.TotalPort));
        // A full array stops this level, and each enclosing level stops at its next port too, so
        // the rest of the tree is left out.
        if (hub.TotalPort >= USB_DEVICE_PORT_MAX) return;
        PORT_STATUS& entry = hub.Port[hub.TotalPort];
        entry = PORT_STATUS{};
        entry.Str_Node = node;
        entry.HUBCount = static_cast<uint8_t>(depth);
        auto c = source.portConnection(hubPath, portIndex);
        // Missing connection information ends this hub's walk: the entry is not counted and its
        // node text is cleared, so the next port written reuses this slot.
        if (!c) {
            SendTrace(" *** ERROR *** Node connection information not returned\n");
            entry.Str_Node.clear();
            return;
        }
        const auto status = static_cast<size_t>(c->status);
        SendTrace("PortNumber: " + std::to_string(hub.TotalPort));
        SendTrace("Port[" + std::to_string(hub.TotalPort) + "] = " + (status < 6 ? kStatus[status] : "?"));
        SetField(entry.ConnectedHubName, hubPath);
        // Empty or faulty ports are still counted, keeping their node text and hub name.
        if (c->status != UsbConnectionStatus::DeviceConnected) {
            SendTrace("PortStatus != DeviceConnected");
            hub.TotalPort += 1;
            SendTrace("HUB_PORT->TotalPort++" + std::to_string(hub.TotalPort));
            continue;
        }
        // For a non-hub device, DeviceID is the deepest child instance the source gives, and a
        // volume is looked up only when a child exists.
        if (!c->deviceIsHub) {
            entry.IsExists = 1;
            const std::string key = c->driverKeyName.empty() ? std::string("0") : c->driverKeyName;
            SetField(entry.DriverKeyName, key);
            SendTrace("Driver key name : " + key);
            // The source hands the device nodes over directly, so they are known even when the
            // driver key is not.
            SetField(entry.DeviceDesc, c->deviceDesc);
            SetField(entry.RootDeviceID, c->deviceInstanceId);
            SendTrace("1...DevInst1 Device ID : " + c->deviceInstanceId);
            if (!c->childInstanceId.empty()) {
                SendTrace("2...DevInst2 Device ID : " + c->childInstanceId);
                if (!c->grandchildInstanceId.empty())
                    SendTrace("3...DevInst1' Device ID : " + c->grandchildInstanceId);
                else
                    SendTrace("4...DevInst2' Device ID : " + c->childInstanceId);
                SetField(entry.DeviceID, c->grandchildInstanceId.empty() ? c->childInstanceId : c->grandchildInstanceId);
                FindDiskDriveLetter(source, entry, c->storageNumber);
            }
            hub.TotalPort += 1;
            continue;
        }
        SendTrace("nHubPortPos: " + std::to_string(hub.TotalPort));
        entry.IsHubExists = 1;
        // Counted before the recursion so the hub's own entry precedes the entries of its ports.
        hub.TotalPort += 1;
        SendTrace("Is HUB.");
        SendTrace("Is HUB.");
        if (c->childHubName.empty()) SendTrace(" *** ERROR *** Node connection name not returned\n");
        // The child hub name becomes a device path cut to 260 characters; a missing child node
        // gives 0 ports, so the recursive call writes nothing.
        const std::string childPath = ("\\\\.\\" + c->childHubName).substr(0, 260);
        auto childNode = source.hubNode(childPath);
        if (!childNode) SendTrace(" *** ERROR *** Node information not returned\n");
        const int childPorts = childNode ? childNode->portCount : 0;
        entry.ChildPortCount = static_cast<uint8_t>(std::clamp(childPorts, 0, 255));
        // For port 3 under "13" the child starts from "1303", which NextNodeText turns into
        // "1301", "1302"; the two characters are removed afterwards so the next sibling continues
        // from "13".
        node = node + "0" + std::to_string(portIndex);
        EnumHubPorts(source, childPorts, node, childPath, hub, depth + 1, rootTextLength);
        node = node.substr(0, node.size() - 2);
    }
}

// Looks up the volume of a storage port, first by a storage instance ID equal to port.DeviceID,
// then by storage device number; the first match writes its path into both PDONAME and
// DriverLetter, and no match leaves them unchanged.
void FindDiskDriveLetter(UsbTopologySource& source, PORT_STATUS& port, gw::io::StorageDeviceNumber number) {
    auto volumes = source.volumes();
    if (!volumes) {
        // No volume list: the operator is told and the port gets no volume.
        ReportNoVolumeClass();
        return;
    }
    const std::string deviceId = port.DeviceID;
    auto take = [&](const gw::io::UsbVolume& v) {
        SetField(port.PDONAME, v.path);
        SetField(port.DriverLetter, v.path);
    };
    if (!deviceId.empty()) {
        for (const auto& v : *volumes) {
            SendTrace("szCompInstanceId : " + v.storageInstanceId);
            if (!v.storageInstanceId.empty() && v.storageInstanceId == deviceId) return take(v);
        }
    }
    // The number fallback is skipped for a device with no storage type or a negative number, and
    // volumes with a negative number never match.
    if (number.type == gw::io::StorageDeviceType::None || number.number < 0) return;
    for (const auto& v : *volumes) {
        if (v.number.number >= 0 && v.number == number) return take(v);
    }
}

// The first volume whose path equals volumePath decides; an empty path or no volume list gives
// false.
bool IsUsbMassStorageVolume(UsbTopologySource& source, const std::string& volumePath) {
    if (volumePath.empty()) return false;
    auto volumes = source.volumes();
    if (!volumes) return false;
    for (const auto& v : *volumes)
        if (v.path == volumePath) return v.usbMassStorage;
    return false;
}

// Reads the hub port number from a bracketed node text. Under a root hub the root text is stripped
// and the rest read as hex: "[13]" under root 1 gives 3, "[1A]" gives 10. Under any other hub the
// last two characters are read: "[1302]" gives 2. Malformed text, a non-hex digit or more than
// four digits gives 0.
int PortNumberOfNode(UsbTopologySource& source, const std::string& hubPath, const std::string& portNode) {
    if (portNode.size() < 3 || portNode.front() != '[' || portNode.back() != ']') return 0;
    const std::string text = portNode.substr(1, portNode.size() - 2);
    std::string digits;
    const auto roots = RootHubIds(source);
    bool isRoot = false;
    for (size_t n = 0; n < roots.size(); ++n) {
        if (gw::io::rootHubPath(roots[n]) != hubPath) continue;
        const std::string rootText = RootNodeText(n + 1);
        // A text that does not start with this root hub's text, or has nothing after it, is
        // refused.
        if (text.size() <= rootText.size() || text.compare(0, rootText.size(), rootText) != 0) return 0;
        digits = text.substr(rootText.size());
        isRoot = true;
        break;
    }
    if (!isRoot) {
        if (text.size() < 3) return 0;
        digits = text.substr(text.size() - 2);
    }
    if (digits.empty() || digits.size() > 4) return 0;
    int value = 0;
    for (char ch : digits) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else return 0;
        value = value * 16 + d;
    }
    return value;
}

namespace {

// Shared body of GetPortDeviceInfo and CycleHubPort. Outputs are written as they are found, so
// some may already hold values when false is returned.
bool QueryPort(UsbTopologySource& source, bool useVendorDriver, bool cycle, const std::string& hubName,
               const std::string& portNode, int portIndex, uint16_t& productId, uint16_t& vendorId,
               std::string& interfacePath, std::string& deviceInstanceId, std::string& volumePath) {
    const int port = PortNumberOfNode(source, hubName, portNode);
    if (port <= 0) return false;
    const auto node = source.hubNode(hubName);
    if (!node) return false;
    SendTrace("HUB -> PORT : " + std::to_string(node->portCount));
    auto c = source.portConnection(hubName, port);
    if (!c) return false;
    // The connection was read before the cycle, so the checks below see the state from before it;
    // the cycle is requested even when the port then yields false.
    if (cycle) source.cyclePort(hubName, port);
    if (c->status != UsbConnectionStatus::DeviceConnected || c->deviceIsHub) return false;
    if (c->deviceInstanceId.empty()) return false;
    // At most 127 characters are kept.
    deviceInstanceId = c->deviceInstanceId.substr(0, 127);
    vendorId = c->vendorId;
    productId = c->productId;
    // The vendor-driver branch reports an interface path and leaves volumePath untouched; without
    // one from the source, the path is built from the instance ID with each backslash turned into
    // '#'.
    if (useVendorDriver) {
        if (!c->interfacePath.empty()) {
            interfacePath = c->interfacePath;
        } else {
            std::string id = deviceInstanceId;
            for (char& ch : id)
                if (ch == '\\') ch = '#';
            interfacePath = "\\\\?\\" + id + "#" + gw::io::kUsbDeviceInterfaceClass;
        }
        return true;
    }
    // Without a child instance there is no storage device to look up, so the port yields false.
    if (c->childInstanceId.empty()) return false;
    const std::string storageId = c->grandchildInstanceId.empty() ? c->childInstanceId : c->grandchildInstanceId;
    if (!c->grandchildInstanceId.empty()) SendTrace("1...Device ID : " + storageId);
    PORT_STATUS scratch;
    SetField(scratch.DeviceID, storageId);
    FindDiskDriveLetter(source, scratch, c->storageNumber);
    volumePath = scratch.DriverLetter;
    // Stores up to five characters from position 8 of the storage instance ID as this port's
    // storage type, or empty text when the ID is 8 characters or shorter.
    SetUSBStorType(portIndex, storageId.size() > 8 ? storageId.substr(8, 5) : std::string());
    return true;
}

} // namespace

bool GetPortDeviceInfo(UsbTopologySource& source, bool useVendorDriver, const std::string& hubName,
                       const std::string& portNode, int portIndex, uint16_t& productId, uint16_t& vendorId,
                       std::string& interfacePath, std::string& deviceInstanceId, std::string& volumePath) {
    return QueryPort(source, useVendorDriver, false, hubName, portNode, portIndex, productId, vendorId, interfacePath,
                     deviceInstanceId, volumePath);
}

// Same query as GetPortDeviceInfo, but the hub port is cycled after its connection is read.
bool CycleHubPort(UsbTopologySource& source, bool useVendorDriver, const std::string& hubName,
                  const std::string& portNode, int portIndex, uint16_t& productId, uint16_t& vendorId,
                  std::string& interfacePath, std::string& deviceInstanceId, std::string& volumePath) {
    return QueryPort(source, useVendorDriver, true, hubName, portNode, portIndex, productId, vendorId, interfacePath,
                     deviceInstanceId, volumePath);
}

// Station-source form: false when the station has no topology source; g_UseVendorDriver picks the
// vendor-driver branch.
bool GetPortDeviceInfo(const std::string& hubName, const std::string& portNode, int portIndex, uint16_t& productId,
                       uint16_t& vendorId, std::string& interfacePath, std::string& deviceInstanceId,
                       std::string& volumePath) {
    std::shared_ptr<UsbTopologySource> keep;
    auto* source = StationSource(keep);
    return source && GetPortDeviceInfo(*source, g_UseVendorDriver != 0, hubName, portNode, portIndex, productId,
                                       vendorId, interfacePath, deviceInstanceId, volumePath);
}

bool CycleHubPort(const std::string& hubName, const std::string& portNode, int portIndex, uint16_t& productId,
                  uint16_t& vendorId, std::string& interfacePath, std::string& deviceInstanceId,
                  std::string& volumePath) {
    std::shared_ptr<UsbTopologySource> keep;
    auto* source = StationSource(keep);
    return source && CycleHubPort(*source, g_UseVendorDriver != 0, hubName, portNode, portIndex, productId, vendorId,
                                  interfacePath, deviceInstanceId, volumePath);
}
