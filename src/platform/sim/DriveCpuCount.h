// Counting of the CPU time the simulated drives spend answering commands (SimDrive::CpuNs): off
// unless turned on, for every drive of the process, since it reads the thread's CPU clock twice a
// command.
#pragma once

namespace gw::sim {

void CountDriveCpu(bool on);

} // namespace gw::sim
