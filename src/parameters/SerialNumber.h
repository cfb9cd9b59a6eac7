// Serial-number settings without a window: the type prefixes, fitting begin and end texts, the
// order test, the PC number and station code files, and the clock and adapter address they use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Serial-number types: the item position in the type combo.
enum : int {
    kSNTypeDefault = 0,
    kSNTypeDate = 1,
    kSNTypeMAC = 2,
    kSNTypeDate16 = 3,
    kSNTypePCNumDateTime = 4,
    kSNTypeMACDatePCNum = 5,
    kSNTypeUserDefault = 6,
};

// A text shared between the GUI thread and the port workers: copy-out reads under a lock.
class LockedText {
public:
    std::string get() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set(std::string text)
    {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The two-character PC number (GetPCNumber), read by the flow stages too.
extern LockedText g_PCNumber;
// Set by the collector just before it runs the type handler; only type 3 reads and clears it.
extern std::uint8_t g_SNSettingFromCollect;

// Local calendar time as the serial-number prefixes use it.
struct SNDateTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// The clock and the adapter address the prefixes read; tests replace them (an empty function
// restores the system's).
void SetSNClock(std::function<SNDateTime()> clock);
SNDateTime SNNow();
void SetAdapterAddressSource(std::function<std::string()> source);
// Twelve hexadecimal digits of the station's network adapter; empty when it has none.
std::string AdapterAddress();

// "yyyymmdd" and "yyyymmddhhnnss".
std::string FormatSNDate(const SNDateTime& t);
std::string FormatSNDateTime(const SNDateTime& t);
// Month as one character: 1-9, then A, B, C.
char SNMonthCode(int month);

// The fixed prefix of types 1, 2, 4 and 5 (other types have none here).
struct SNPrefixInputs {
    SNDateTime now;
    std::string adapterAddress;  // 12 hex digits or empty
    std::string pcNumber;        // 2 characters
    std::string stationCode;     // 3 characters
};
std::string SNTypePrefix(int type, const SNPrefixInputs& in);
// Types whose prefix carries the adapter address.
inline bool SNTypeUsesAdapter(int type) { return type == kSNTypeMAC || type == kSNTypeMACDatePCNum; }

// Mask of total length L from a prefix: prefix + "#" up to L (the prefix alone when longer).
std::string FillMask(std::string_view prefix, std::size_t length);
// Number of "#" characters in a mask.
int CountMaskPlaceholders(std::string_view mask);
// A begin or end text fitted to maxLength: a longer text keeps its last characters, a shorter one
// gets "0" characters in front.
std::string FitSerialText(std::string_view text, std::size_t maxLength);

// Serial counters are hexadecimal numbers of any width; letter case and leading zeros do not count.
// The value of one digit, -1 for a character that is none.
int SerialHexDigit(char c);
// True for a non-empty text of hexadecimal digits only.
bool IsSerialHex(std::string_view text);
// A counter text: hexadecimal digits only, or empty (which counts as zero).
inline bool IsHexText(std::string_view text) { return text.empty() || IsSerialHex(text); }
// Two counter texts compared as numbers: negative, zero or positive as a is below, equal to or above b.
int CompareSerialValues(std::string_view a, std::string_view b);
// The larger of two counter values; a text that is no number does not count (either is returned when
// neither is one).
std::string LargerSerial(const std::string& a, const std::string& b);
// The counter plus n, in upper case, in at least as many digits as it had (it may gain one).
std::string SerialPlus(std::string_view counter, unsigned n);

// True when the first is not greater than the second: as numbers when both are hexadecimal, else
// byte-wise (a proper prefix sorts first).
bool CheckSerialOrder(std::string_view first, std::string_view second);
// Begin and end in order, the shorter one padded with "0" in front first.
bool CompareSerial(std::string_view begin, std::string_view end);

// Begin and end texts a failed range check resets to, by type; false for types left unchanged.
bool SNRangeReset(int type, std::string& begin, std::string& end);

// Refreshes and returns g_PCNumber from "pcnum.ini" [Num] PCNumber in the station folder,
// creating the key as "00" when missing.
std::string GetPCNumber();
// Fills buffer with count bytes of the station code from "pc.ini" in the station folder: "000"
// when the file cannot be read, the missing part of the first three bytes from "000".
void ReadPCIni(char* buffer, std::size_t count);
// The three-character station code (ReadPCIni with 3 bytes).
std::string StationCode();
