#pragma once
#include <cstdint>

// Boot code for the sectors the station writes: it prints a message that the disk cannot be started,
// waits for a key and asks the BIOS to try the next device. at = offset of the code in a sector that
// the BIOS loads at 0000:7C00; the code and message must fit before limit.
void PutBootCode(uint8_t* sector, uint32_t at, uint32_t limit, const char* message);
