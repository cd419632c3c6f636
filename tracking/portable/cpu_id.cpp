/*
 * Reads the processor's vendor, family and brand with the CPUID instruction. The getters all go
 * through Query, which overwrites the four register members, so these hold just the last leaf
 * asked for.
 */
#include "tracking/portable/cpu_id.h"

#include <cpuid.h>

namespace {

void AppendRegister(std::u16string& text, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        text += static_cast<char16_t>(static_cast<unsigned char>(value >> (8 * i)));
    }
}

}  // namespace

void CPUID::Query(uint32_t leaf) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(leaf, a, b, c, d);
    eax = a;
    ebx = b;
    ecx = c;
    edx = d;
}

std::u16string CPUID::GetVendor() {
    Query(0);
    std::u16string vendor;
    // The text runs EBX, EDX, ECX: "Genu", "ineI", "ntel" on an Intel processor.
    AppendRegister(vendor, ebx);
    AppendRegister(vendor, edx);
    AppendRegister(vendor, ecx);
    return vendor;
}

int CPUID::GetFamily() {
    Query(1);
    // Bits 8 to 11: 0x906EA shifted gives 0x906, masked 6.
    return static_cast<int>((eax >> 8) & 0xF);
}

std::u16string CPUID::GetBrand() {
    std::u16string brand;
    for (uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
        Query(leaf);
        AppendRegister(brand, eax);
        AppendRegister(brand, ebx);
        AppendRegister(brand, ecx);
        AppendRegister(brand, edx);
    }
    return brand;
}
