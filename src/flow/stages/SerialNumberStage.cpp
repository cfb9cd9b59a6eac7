// Serial numbers: the next value of the station's counter in the width of the serial-number type, and
// the serial composed from it with the date, the time, the adapter address, the PC number, the station
// code or the serial mask. Every draw holds the counter's lock and is persisted before it is used.
#include "StageSupport.h"

#include "Classes/Trace.h"
#include "parameters/counter/SerialCounter.h"
#include "parameters/SerialNumber.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>

namespace {

int HexDigit(char c) { return SerialHexDigit(c); }

std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Zeros in front up to `width` characters; a longer text stays as it is.
std::string PadCounter(const std::string& text, size_t width)
{
    return text.size() < width ? std::string(width - text.size(), '0') + text : text;
}

std::string LastDigits(const std::string& text, size_t count)
{
    return text.size() > count ? text.substr(text.size() - count) : text;
}

// The hexadecimal text plus one in the same number of digits. Past its largest value it becomes all
// zeros, or, when `gain`, a "1" followed by the zeros.
std::string AddOne(const std::string& digits, bool gain)
{
    const std::string next = SerialPlus(digits, 1);
    return next.size() > digits.size() && !gain ? next.substr(1) : next;
}

// Plus one as a 32-bit number, written with at least `width` digits: it gains a digit past the
// largest value of fewer than eight digits, and eight "F" digits wrap to zero. A value beyond 32 bits
// keeps its high digits (and may gain one) rather than lose them.
std::string AddOneAtLeast(const std::string& digits, size_t width)
{
    const std::string significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (significant.size() == 8 && significant.find_first_not_of("Ff") == std::string::npos)
        return PadCounter(std::string(std::min<size_t>(width, 8), '0'), width);
    return PadCounter(SerialPlus(significant.empty() ? "0" : significant, 1), width);
}

// The digits a counter of the type has: 24, 16, 9, 8 or 4, or the mask's "#" count.
size_t CounterWidth(int type, size_t placeholders)
{
    switch (type) {
    case kSNTypeDefault: return 24;
    case kSNTypeDate: return 16;
    case kSNTypeMAC: return 9;
    case kSNTypePCNumDateTime: return 8;
    case kSNTypeMACDatePCNum: return 4;
    default: return placeholders;
    }
}

std::string Hex(const char* format, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Whether the serial of a mask-type counter that grew past its "#" count is, as far as the drive keeps
// it (`carried` characters), one that the counter gave at an earlier width, from the "#" count up: the
// drive cuts the longer serial, or the mask characters the longer counter takes over match its leading
// digits. `prefixAt(width)` is what stands before the digits of a counter of that width.
bool GrownSerialRepeats(const std::string& serial, const std::function<std::string(size_t)>& prefixAt,
                        size_t placeholders, size_t grown, size_t carried)
{
    const std::string kept = serial.substr(0, carried);
    for (size_t width = placeholders; width < grown; ++width) {
        const std::string prefix = prefixAt(width);
        const size_t fixed = std::min(carried, prefix.size());
        if (kept.size() == std::min(carried, prefix.size() + width) && kept.compare(0, fixed, prefix, 0, fixed) == 0)
            return true;
    }
    return false;
}

// The counter after `counter` in the width of the type.
std::string NextCounter(const std::string& counter, int type, const std::string& mask)
{
    const std::string c = Upper(counter);
    const auto n = static_cast<size_t>(CountMaskPlaceholders(mask));
    switch (type) {
    case kSNTypeDefault: return AddOne(PadCounter(c, 24), false);
    case kSNTypeDate: return AddOne(LastDigits(PadCounter(c, 24), 16), false);
    case kSNTypeMAC: return AddOne(LastDigits(PadCounter(c, 24), 9), true);   // the ninth digit may become 10
    case kSNTypePCNumDateTime: return AddOne(LastDigits(PadCounter(c, 24), 8), false);
    case kSNTypeMACDatePCNum: {
        const std::string significant = c.substr(std::min(c.find_first_not_of('0'), c.size()));
        const uint32_t value = significant.size() > 8 ? 0xFFFFFFFFu : MPFlowAction74051::HexCharToValue(c);
        return Hex("%04X", (value + 1u) & 0xFFFFu);
    }
    case kSNTypeDate16: {
        const std::string padded = PadCounter(c, n);
        if (n <= 8) return AddOneAtLeast(padded, n);
        // The low eight digits wrap and carry into the high part, which counts as a 32-bit number.
        const std::string high = padded.substr(0, padded.size() - 8);
        const std::string low = AddOne(padded.substr(padded.size() - 8), false);
        return (low == "00000000" ? AddOneAtLeast(high, n - 8) : high) + low;
    }
    case kSNTypeUserDefault: {
        const std::string padded = PadCounter(c, n);
        if (n <= 8) return AddOneAtLeast(padded, n);
        return LastDigits(AddOne(padded, false), n);
    }
    default: return {};
    }
}

} // namespace

size_t stages::SerialCharsOnDrive(int serialType, const std::string& lengthChoice)
{
    if (serialType != kSNTypeUserDefault) return 24;
    return lengthChoice == "16" ? 16 : lengthChoice == "30" ? 30 : 24;
}

uint32_t MPFlowAction74051::HexCharToValue(const std::string& text)
{
    uint32_t value = 0;
    for (char c : text) value = value * 16u + static_cast<uint32_t>(std::max(HexDigit(c), 0));
    return value;
}

std::string MPFlowAction74051::IncrementSerial(const std::string& counter, int type, const std::string& mask) const
{
    return NextCounter(counter, type, mask);
}

SerialStep stages::SerialCounterStep(int type, const std::string& appliedMask, std::string* refusal)
{
    return [type, appliedMask, refusal](SerialCounterState& s) {
        const auto refuse = [&](const char* why) {
            if (refusal) *refusal = why;
            return false;
        };
        const std::string mask = s.mask.empty() ? appliedMask : s.mask;
        const auto n = static_cast<size_t>(CountMaskPlaceholders(mask));
        if (!IsHexText(s.current)) return refuse("Serial number not hexadecimal.");
        // The counter at the end serial (or past it) has no next value in the operator's range. Both
        // are numbers: the file may hold either in lower case.
        if (!IsHexText(s.end) || s.end.empty() || CompareSerialValues(s.end, s.current) <= 0)
            return refuse("Serial number out of range.");
        const bool maskType = type == kSNTypeDate16 || type == kSNTypeUserDefault;
        if (maskType && n == 0) return refuse("Serial mask has no #.");
        const std::string c = NextCounter(s.current, type, mask);
        // A counter that wrapped to zeros would repeat serials already given, as would one that outgrew
        // the digits of a type that cuts it: the range is used up. The mask types grow a digit.
        if (c.find_first_not_of('0') == std::string::npos || (!maskType && c.size() > CounterWidth(type, n)))
            return refuse("Serial number out of range.");
        s.current = c;
        return true;
    };
}

std::string MPFlowAction74051::MakeSerialNumber(int type)
{
    if (type < kSNTypeDefault || type > kSNTypeUserDefault) return {};
    std::string adapter;
    if (SNTypeUsesAdapter(type)) {
        adapter = AdapterAddress();
        if (adapter.empty()) {
            SetErrorInfo("E45", "No network adapter address.");
            return {};
        }
    }
    std::string serial, refusal, fault;
    const SerialStep counterStep = stages::SerialCounterStep(type, strSNMask, &refusal);
    const SerialCounter::DrawResult result = g_CurrentSN.Draw([&](SerialCounterState& s) {
        if (!counterStep(s)) return false;
        const std::string mask = s.mask.empty() ? strSNMask : s.mask;
        const auto n = static_cast<size_t>(CountMaskPlaceholders(mask));
        const bool maskType = type == kSNTypeDate16 || type == kSNTypeUserDefault;
        const std::string& c = s.current;
        // One clock reading gives every date and time part.
        const SNDateTime now = SNNow();
        const std::string d8 = FormatSNDate(now);
        const std::string year = Hex("%X", static_cast<unsigned>(now.year % 100 % 16));
        const std::string month(1, SNMonthCode(now.month));
        switch (type) {
        case kSNTypeDefault: serial = c; break;
        case kSNTypeDate: serial = d8 + c; break;
        case kSNTypeMAC: serial = adapter + "D" + year + month + c.substr(0, 9); break;
        case kSNTypeDate16: {
            const long fixedLength = static_cast<long>(mask.size()) - static_cast<long>(n) - 8;
            const std::string fixed = fixedLength > 0 ? mask.substr(8, static_cast<size_t>(fixedLength)) : "";
            serial = d8 + fixed + c;
            s.mask = d8 + fixed + std::string(n, '#');
            break;
        }
        case kSNTypePCNumDateTime: serial = g_PCNumber.get() + FormatSNDateTime(now) + c.substr(0, 8); break;
        case kSNTypeMACDatePCNum:
            serial = adapter + "1" + year + month + Hex("%02X", static_cast<unsigned>(now.day)) + StationCode() +
                     c.substr(0, 4);
            break;
        case kSNTypeUserDefault:
            serial = mask.substr(0, mask.size() > c.size() ? mask.size() - c.size() : 0) + c;
            break;
        }
        if (maskType && c.size() > n) {
            const std::string fixed = serial.substr(0, serial.size() - c.size());
            const auto prefixAt = [&](size_t width) {
                return type == kSNTypeDate16 ? fixed : mask.substr(0, mask.size() > width ? mask.size() - width : 0);
            };
            if (GrownSerialRepeats(serial, prefixAt, n, c.size(), stages::SerialCharsOnDrive(type, strSNLength))) {
                refusal = "Serial number out of range.";
                return false;
            }
        }
        return true;
    }, &fault);
    switch (result) {
    case SerialCounter::DrawResult::Drawn: return serial;
    case SerialCounter::DrawResult::LockTimeOut: SetErrorInfo("E45", "SerialNum lock time-out."); break;
    case SerialCounter::DrawResult::Ended: SetErrorInfo("E45", fault); break;
    case SerialCounter::DrawResult::Refused:
        SetErrorInfo("E45", refusal.empty() ? fault : fault.empty() ? refusal : refusal + " " + fault);
        break;
    case SerialCounter::DrawResult::FileNotWritten:
    case SerialCounter::DrawResult::FileFault:
        SetErrorInfo("E45", fault.empty() ? "Serial number file not written." : fault);
        // A file fault is the station's, not the drive's: the debug log keeps it with its cause.
        WriteDebugInfo(("Port " + std::to_string(u8Port + 1) + ": " + fault).c_str());
        break;
    }
    // The port's log says why this drive got no serial number.
    ofsFlowLog << "Sn : " << strErrorInfo << std::endl;
    return {};
}
