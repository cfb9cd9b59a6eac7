// Shared pieces of the engine tests: byte images written as runs, a flow on a fake drive, and a stage
// set that records which stage ran and answers what the test scripted.
#pragma once

#include "../classes/UFDTestSupport.h"
#include "flow/engine/MPFlowAction74051.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace enginetest {

using Bytes = std::vector<uint8_t>;

// "12 01 00 02" -> bytes.
inline Bytes Hex(std::string_view text)
{
    Bytes out;
    std::istringstream in{std::string(text)};
    unsigned v;
    while (in >> std::hex >> v)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}
inline Bytes Ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline Bytes Utf16(std::string_view text)
{
    Bytes out;
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

struct Span {
    size_t offset;
    Bytes bytes;
};
// An image of `size` zero bytes with the runs written into it.
inline Bytes Image(size_t size, const std::vector<Span>& runs)
{
    Bytes image(size, 0);
    for (const Span& r : runs)
        std::copy(r.bytes.begin(), r.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(r.offset));
    return image;
}
template <typename T>
Bytes BytesOf(const T& record)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}

// A folder of its own for log files, removed at the end.
struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        path = std::filesystem::temp_directory_path() /
               ("gw-engine-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

inline std::string ReadText(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binds every stage slot to a recorder: the stage's name is noted, the scripted result returned
// (false, that is passed for a normal stage, unless the test says otherwise).
struct RecordingStages {
    FlowStageSet set;
    std::vector<std::string> ran;
    std::map<enFlowStage, bool> result;
    RecordingStages()
    {
        for (size_t i = 0; i < kFlowStageCount; ++i) {
            const auto stage = static_cast<enFlowStage>(i);
            set.Bind(stage, [this, stage](MPFlowAction74051&) {
                ran.emplace_back(FlowStageName(stage));
                return result[stage];
            });
        }
    }
};

// A flow on a drive of fake transports, with its log in a folder of its own and a fake clock.
struct FlowRig {
    TempFolder folder;
    ufdtest::Station station;                 // the volume's transport and the handle table
    std::string logPath = folder.File("Port3Log.txt");
    MPFlowAction74051 flow{logPath};
    RecordingStages stages;
    FlowRig()
    {
        flow.clUFDFunction.SetEnvironment(station.env);
        flow.SetStages(stages.set);
        flow.gstProcData.stHandles.hVolume = station.hVolume;
    }
    std::string Log() { return ReadText(logPath); }
    bool Do(int code)
    {
        auto action = static_cast<enFlowAction>(code);
        return flow.DoFlowAction(action);
    }
};

} // namespace enginetest
