// Writes the simulated station's sample code bank (build step; no binary bank is kept in the sources).
#include "platform/sim/SampleCodeBank.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output .bin>\n", argv[0]);
        return 2;
    }
    try {
        gw::sim::SampleCodeBank().WriteFile(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
