// Serial-number prefixes, fitting, order test and the station's PC number and station code files.
#include "SerialNumber.h"

#include "platform/ini/IniFile.h"
#include "platform/os/NetworkAdapter.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>


// The text is empty until GetPCNumber sets it.
LockedText g_PCNumber;
std::uint8_t g_SNSettingFromCollect = 0;

namespace {

// This one mutex guards both replaceable sources, and the replacements run while it is held. A
// replacement that called SetSNClock or SetAdapterAddressSource would block on the mutex it
// already holds.
std::mutex g_sourceMutex;
std::function<SNDateTime()> g_clock;
std::function<std::string()> g_adapter;

SNDateTime SystemNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, hence the corrections.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// All six ints are always passed; the format uses only as many as it converts. Output longer than
// 63 characters is cut off.
std::string Printf(const char* format, int a, int b = 0, int c = 0, int d = 0, int e = 0, int f = 0)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b, c, d, e, f);
    return buf;
}

} // namespace

void SetSNClock(std::function<SNDateTime()> clock)
{
    std::lock_guard lock(g_sourceMutex);
    g_clock = std::move(clock);
}

SNDateTime SNNow()
{
    std::lock_guard lock(g_sourceMutex);
    return g_clock ? g_clock() : SystemNow();
}

void SetAdapterAddressSource(std::function<std::string()> source)
{
    std::lock_guard lock(g_sourceMutex);
    g_adapter = std::move(source);
}

std::string AdapterAddress()
{
    std::lock_guard lock(g_sourceMutex);
    return g_adapter ? g_adapter() : gw::os::firstAdapterAddress();
}

std::string FormatSNDate(const SNDateTime& t) { return Printf("%04d%02d%02d", t.year, t.month, t.day); }

std::string FormatSNDateTime(const SNDateTime& t)
{
    return Printf("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

char SNMonthCode(int month)
{
    if (month >= 1 && month <= 9)
        return static_cast<char>('0' + month);
    if (month >= 10 && month <= 12)
        return static_cast<char>('A' + month - 10);
    // A month outside 1 to 12 gives '0'.
    return '0';
}

std::string SNTypePrefix(int type, const SNPrefixInputs& in)
{
    const int yy = in.now.year % 100;
    switch (type) {
    case kSNTypeDate:
    case kSNTypeDate16:
        return FormatSNDate(in.now);
    case kSNTypeMAC:
        // For November 2025, yy is 25, which is "19" in hex, and the month is 'B', so the prefix
        // is the address followed by "D19B".
        return in.adapterAddress + "D" + Printf("%X", yy) + SNMonthCode(in.now.month);
    case kSNTypePCNumDateTime:
        return in.pcNumber + FormatSNDateTime(in.now);
    case kSNTypeMACDatePCNum:
        // The year is kept to one hex digit: 2025 gives 25 % 16 = 9, so "9". The month is one
        // digit (11 gives "B") and the day is two (31 gives "1F"), followed by the three-character
        // station code.
        return in.adapterAddress + "1" + Printf("%X", yy >= 16 ? yy % 16 : yy) + Printf("%X", in.now.month) +
               Printf("%02X", in.now.day) + in.stationCode;
    default:
        return {};
    }
}

std::string FillMask(std::string_view prefix, std::size_t length)
{
    std::string mask(prefix);
    // A prefix of at least `length` characters is returned whole, so the mask can be longer than
    // asked.
    if (mask.size() < length)
        mask.append(length - mask.size(), '#');
    return mask;
}

int CountMaskPlaceholders(std::string_view mask)
{
    return static_cast<int>(std::count(mask.begin(), mask.end(), '#'));
}

std::string FitSerialText(std::string_view text, std::size_t maxLength)
{
    // "12345" fitted to 3 gives "345", and "7" gives "007".
    if (text.size() > maxLength)
        return std::string(text.substr(text.size() - maxLength));
    return std::string(maxLength - text.size(), '0') + std::string(text);
}

int SerialHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsSerialHex(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return SerialHexDigit(c) >= 0; });
}

int CompareSerialValues(std::string_view a, std::string_view b)
{
    // Leading zeros are dropped, and an all-zero text becomes empty, so "000" equals "". The
    // longer remainder is then the larger; when the lengths are equal, the first differing digit
    // decides, and the digit difference is returned as is, not just -1 or 1.
    auto significant = [](std::string_view t) {
        const std::size_t first = t.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : t.substr(first);
    };
    a = significant(a);
    b = significant(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = SerialHexDigit(a[i]) - SerialHexDigit(b[i]);
        if (d != 0)
            return d;
    }
    return 0;
}

std::string LargerSerial(const std::string& a, const std::string& b)
{
    // When neither text is hex, a is returned.
    if (!IsSerialHex(b)) return a;
    if (!IsSerialHex(a)) return b;
    return CompareSerialValues(b, a) > 0 ? b : a;
}

std::string SerialPlus(std::string_view counter, unsigned n)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits(counter);
    unsigned carry = n;
    // n is added from the last digit leftward, four bits at a time, and carry holds the rest of n
    // plus the carry out. A non-hex character counts as 0. "0FF" + 1 gives F+1=16 (digit 0, carry
    // 1) twice, then 0+1, so the result is "100". The loop stops as soon as carry is zero.
    for (std::size_t i = digits.size(); i-- > 0 && carry != 0;) {
        const unsigned sum = static_cast<unsigned>(std::max(SerialHexDigit(digits[i]), 0)) + (carry & 15u);
        carry = (carry >> 4) + (sum >> 4);
        digits[i] = kDigits[sum & 15u];
    }
    // Each digit, including those the addition never reached, becomes upper case, and a non-hex
    // character becomes '0'.
    for (std::size_t i = 0; i < digits.size(); ++i)
        digits[i] = kDigits[std::max(SerialHexDigit(digits[i]), 0)];
    std::string high;
    // Carry left over after the first digit becomes new leading digits: "FF" + 1 gives "100".
    for (; carry != 0; carry >>= 4)
        high.insert(high.begin(), kDigits[carry & 15u]);
    return high + digits;
}

bool CheckSerialOrder(std::string_view first, std::string_view second)
{
    if (IsSerialHex(first) && IsSerialHex(second))
        return CompareSerialValues(first, second) <= 0;
    // The set sorts byte-wise, and equal texts collapse into one element, so equal texts give
    // true.
    const std::set<std::string> ordered{std::string(first), std::string(second)};
    return *ordered.begin() == first;
}

bool CompareSerial(std::string_view begin, std::string_view end)
{
    // Padding makes the byte-wise order of non-hex texts follow the length: "9" and "1X" become
    // "09" and "1X".
    const std::size_t n = std::max(begin.size(), end.size());
    return CheckSerialOrder(FitSerialText(begin, n), FitSerialText(end, n));
}

bool SNRangeReset(int type, std::string& begin, std::string& end)
{
    // The table is indexed by type 0 to 3; type 1, for one, resets to eight '0' characters up to
    // eight 'F' characters.
    static constexpr std::size_t kLength[] = {24, 8, 9, 16};
    if (type < 0 || type > 3)
        return false;
    begin.assign(kLength[type], '0');
    end.assign(kLength[type], 'F');
    return true;
}

std::string GetPCNumber()
{
    g_PCNumber.set("00");
    gw::ini::IniFile ini(gw::os::stationFolder() / "pcnum.ini");
    // At most 7 characters are kept, which fits unsigned long after stoul. A missing key is
    // written as "00" and reads as 0.
    std::string value = ini.ReadString("Num", "PCNumber", "").substr(0, 7);
    if (value.empty())
        ini.WriteString("Num", "PCNumber", "00");
    unsigned long number = 0;
    if (!value.empty() && value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
        number = std::stoul(value, nullptr, 16);
    // Only the low byte is kept: "1A3" gives 0x1A3 & 0xFF = 0xA3, so "A3".
    g_PCNumber.set(Printf("%02X", static_cast<int>(number & 0xFF)));
    return g_PCNumber.get();
}

void ReadPCIni(char* buffer, std::size_t count)
{
    static constexpr char kZeros[] = "000";
    std::ifstream in(gw::os::stationFolder() / "pc.ini", std::ios::binary);
    if (!in) {
        // When the file cannot be opened, the first three bytes are "000" and the rest are zero.
        for (std::size_t i = 0; i < count; ++i)
            buffer[i] = i < 3 ? kZeros[i] : '\0';
        return;
    }
    in.read(buffer, static_cast<std::streamsize>(count));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    // A short file is completed from "000": a file holding "5", read into 3 bytes, gives "500".
    for (std::size_t i = got; i < count; ++i)
        buffer[i] = i < 3 ? kZeros[i] : '\0';
}

std::string StationCode()
{
    char code[3];
    ReadPCIni(code, sizeof code);
    // Exactly three bytes are taken, including any zero bytes.
    return std::string(code, 3);
}
