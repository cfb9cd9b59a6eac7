#include "BootCode.h"

#include <cstring>

void PutBootCode(uint8_t* sector, uint32_t at, uint32_t limit, const char* message)
{
    static const uint8_t code[] = {
        0x31, 0xC0,        // xor ax, ax
        0x8E, 0xD8,        // mov ds, ax
        0xBE, 0x00, 0x00,  // mov si, message (patched)
        0xAC,              // next: lodsb
        0x08, 0xC0,        // or al, al
        0x74, 0x09,        // jz wait
        0xB4, 0x0E,        // mov ah, 0Eh
        0xBB, 0x07, 0x00,  // mov bx, 7
        0xCD, 0x10,        // int 10h
        0xEB, 0xF2,        // jmp next
        0x31, 0xC0,        // wait: xor ax, ax
        0xCD, 0x16,        // int 16h
        0xCD, 0x19,        // int 19h
        0xEB, 0xFE,        // jmp $
    };
    const uint32_t length = static_cast<uint32_t>(std::strlen(message)) + 1;
    if (at + sizeof(code) + length > limit) return;
    std::memcpy(sector + at, code, sizeof(code));
    const uint32_t text = 0x7C00 + at + sizeof(code);
    sector[at + 5] = static_cast<uint8_t>(text);
    sector[at + 6] = static_cast<uint8_t>(text >> 8);
    std::memcpy(sector + at + sizeof(code), message, length);
}
