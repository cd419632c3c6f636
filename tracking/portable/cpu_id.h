// The processor's cpuid facts for the usage CSV's header.
#pragma once

#include <cstdint>
#include <string>

class CPUID {
public:
    virtual ~CPUID() = default;
    // Runs cpuid for the leaf and keeps the four registers.
    void Query(uint32_t leaf);
    // Leaf 0: the 12 bytes of ebx, edx and ecx ("GenuineIntel").
    std::u16string GetVendor();
    // Leaf 1: (eax >> 8) & 0xF.
    int GetFamily();
    // Leaves 0x80000002 to 0x80000004: 48 characters.
    std::u16string GetBrand();

    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
