// A station of its own drawing serial numbers from a serial-number file that other processes use too:
// it takes the file's BeginSN and EndSN as the window would load them, then draws with one thread per
// port and writes every serial it got to the output file, one a line.
//   serial_draw_helper <serial file> <ports> <draws per port> <output file> <go file>
// The draws begin once the go file exists, so that several helpers draw at the same time; without it
// after a minute the helper gives up (exit 3).
//   serial_draw_helper --hold <serial file> <held file> <release file>
// Another program holding the file's lock: a POSIX write lock on the whole file (what a station on
// another machine holds through NFS or SMB looks like here). It creates the held file once it has the
// lock and lets go when the release file exists, or after a minute.
#include "flow/engine/MPFlowAction74051.h"
#include "parameters/counter/SerialCounter.h"
#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

#include "../ChildProcess.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kLimit = std::chrono::minutes(1);

int Hold(const char* file, const char* held, const char* release)
{
    const int fd = ::open(file, O_RDWR | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLKW, &whole) != 0) return 1;
    std::ofstream(held) << "held";
    const bool released = WaitForPath(release, kLimit);
    ::close(fd);
    return released ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--hold") return Hold(argv[2], argv[3], argv[4]);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <serial file> <ports> <draws> <output> <go file>\n", argv[0]);
        return 2;
    }
    const std::string snFile = argv[1];
    const int ports = std::stoi(argv[2]);
    const int draws = std::stoi(argv[3]);
    const fs::path folder = fs::path(argv[4]).parent_path() / ("station-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    gw::os::setStationFolder(folder);
    gw::ini::IniFile sn(snFile);
    const std::string begin = sn.ReadString("ManufactureSetting", "BeginSN", "");
    g_CurrentSN.set(begin);
    g_CurrentSN.Seed(begin, sn.ReadString("ManufactureSetting", "EndSN", ""), snFile);

    std::vector<std::unique_ptr<MPFlowAction74051>> flows;
    for (int p = 0; p < ports; ++p)
        flows.push_back(std::make_unique<MPFlowAction74051>((folder / ("Port" + std::to_string(p) + "Log.txt")).string()));
    if (!WaitForPath(argv[5], kLimit)) return 3;
    std::vector<std::vector<std::string>> drawn(static_cast<size_t>(ports));
    std::vector<std::thread> threads;
    for (int p = 0; p < ports; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < draws; ++i) drawn[static_cast<size_t>(p)].push_back(flows[static_cast<size_t>(p)]->MakeSerialNumber(0));
        });
    for (std::thread& t : threads) t.join();
    std::ofstream out(argv[4]);
    int failed = 0;
    for (const auto& list : drawn)
        for (const std::string& serial : list) {
            out << serial << '\n';
            failed += serial.empty() ? 1 : 0;
        }
    return failed == 0 && out.good() ? 0 : 1;
}
