// Run control: how a production run starts (operator, auto machine, run request), the serial-number
// range check before it, the stop, the end-of-run reply to the auto machine and the run clock. The
// handlers that use these live in MainformRun.cpp (main window) and FormUFDDut.cpp (port panels).
// Everything here runs on the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class TvclMainForm;

// Seconds counted by the run clock since the run started.
extern std::int32_t g_RunSeconds;
// 0 until the first auto-machine start of the program.
extern std::uint16_t g_FirstAutoStartDone;

// The auto-machine link that carries an end-of-run reply.
enum RunLink : std::uint8_t { kNoLink = 0, kSerialLink = 1, kTCPIPLink = 2 };


// Starts a run. portMask empty: an operator start of every ready port; otherwise an auto-machine
// start of the ports whose character is "1", which first waits (once a second) for them to be
// identified. replyLink names the link whose command started the run: the end-of-run reply goes
// back on it; kNoLink replies on the link that g_AutoMachineMode names when the run ends (if any).
// Refused with "Process is running." while a run is active or another start waits for its ports;
// an invalid mask is refused before any port is touched. A start during a scan is held and goes on
// once the scan has ended (TvclMainForm::HoldStartUntilScanEnds).
void RunMP(TvclMainForm& form, const std::string& portMask, std::uint8_t replyLink = kNoLink);

// Whether the serial-number file named in the parameter window's SNPathEdit still holds a number for
// every identified port; when not, the Ready ports show "Err SN Overflow" and the controls return to
// idle. A missing file allows the run. That file or the one the ports draw from being empty, not text
// or out of order (SerialFileFault) refuses the run with a message naming the file.
bool CheckUSBSN(TvclMainForm& form);
// The rule CheckUSBSN applies to the file's BeginSN and EndSN: both padded on the left with "0" to 24
// characters and read as whole hexadecimal numbers, the range holds when EndSN >= BeginSN + ports.
// Texts with a character that is not a hexadecimal digit are compared by their last two characters
// when their other characters agree, and pass when those differ.
bool SNRangeHolds(const std::string& beginSN, const std::string& endSN, int ports);

// Marks the run active: the run clock from zero, the report header taken, g_Running set. A stop
// asked for since RunMP began stays asked for.
void BeginRun(TvclMainForm& form);

// A run is active, or a start waits for its ports.
bool RunActive(const TvclMainForm& form);
// A robot's start (its command's text) that comes while RunActive is ignored: true, and the debug log
// says so and why.
bool RobotStartIgnored(const TvclMainForm& form, const std::string& command);
// The Stop button and the auto machine's time-out: every worker ends before its next step with "FC".
// Acts only while RunActive. A start that is held or waits for its ports ends unrun: no port begins,
// nothing is counted, and a robot's start is answered "FC" on every port of its mask.
void RequestRunStop(TvclMainForm& form);

// The end-of-run reply for a link: "TEST_DONE" (kSerialLink) with all 16 ports, or "@TEST_DONE"
// (kTCPIPLink) with the first testDut ports (0 to 16); each port a blank and "FF" when its character
// in portMask is "0" (or lies past the mask's end), otherwise its result code ("2F" when it has none
// of two characters). An empty mask (an operator start) carries every port's result code. Empty for
// kNoLink.
std::string ComposeRunReply(std::uint8_t link, std::string_view portMask,
                            const std::array<std::string, 16>& resultCodes, int testDut);

// The run clock's text for a number of seconds: "hh:mm:ss", hours with as many digits as they need.
std::string RunClockText(std::int32_t seconds);
