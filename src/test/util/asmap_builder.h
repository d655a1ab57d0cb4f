// Assembles AS map programs bit by bit, for tests and benchmarks.
#ifndef VORN_TEST_UTIL_ASMAP_BUILDER_H
#define VORN_TEST_UTIL_ASMAP_BUILDER_H

#include <util/asmap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace asmap_builder {

using Bits = std::vector<bool>;

/** Appends value in the variable-length code of (minval, classes). */
inline void PutNumber(Bits& out, uint32_t value, uint32_t minval, const std::vector<uint8_t>& classes)
{
    uint64_t v = value - minval;
    for (size_t i = 0; i < classes.size(); ++i) {
        const bool last = i + 1 == classes.size();
        const uint64_t span = uint64_t{1} << classes[i];
        if (!last) {
            if (v >= span) {
                out.push_back(true);
                v -= span;
                continue;
            }
            out.push_back(false);
        }
        for (int b = classes[i] - 1; b >= 0; --b) out.push_back((v >> b) & 1);
        return;
    }
}

inline Bits Return(uint32_t asn)
{
    Bits b;
    PutNumber(b, 0, ASMAP_KIND_MIN, ASMAP_KIND_BITS);
    PutNumber(b, asn, ASMAP_ASN_MIN, ASMAP_ASN_BITS);
    return b;
}

inline Bits Default(uint32_t asn)
{
    Bits b;
    PutNumber(b, 3, ASMAP_KIND_MIN, ASMAP_KIND_BITS);
    PutNumber(b, asn, ASMAP_ASN_MIN, ASMAP_ASN_BITS);
    return b;
}

/** MATCH of a pattern given as a text of '0' and '1' (1 to 8 characters). */
inline Bits Match(const std::string& pattern)
{
    uint32_t value = 1;
    for (char c : pattern) value = (value << 1) | (c == '1');
    Bits b;
    PutNumber(b, 2, ASMAP_KIND_MIN, ASMAP_KIND_BITS);
    PutNumber(b, value, ASMAP_MATCH_MIN, ASMAP_MATCH_BITS);
    return b;
}

/** JUMP with an explicit offset (no branches appended). */
inline Bits JumpOp(uint32_t offset)
{
    Bits b;
    PutNumber(b, 1, ASMAP_KIND_MIN, ASMAP_KIND_BITS);
    PutNumber(b, offset, ASMAP_JUMP_MIN, ASMAP_JUMP_BITS);
    return b;
}

/** A JUMP on the next input bit: zero continues with `zero`, one with `one`. */
inline Bits Jump(const Bits& zero, const Bits& one)
{
    Bits b = JumpOp(uint32_t(zero.size()));
    b.insert(b.end(), zero.begin(), zero.end());
    b.insert(b.end(), one.begin(), one.end());
    return b;
}

inline Bits Concat(std::initializer_list<Bits> parts)
{
    Bits out;
    for (const Bits& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/** Zero bits up to the next whole byte. */
inline Bits Padded(Bits b)
{
    while (b.size() % 8) b.push_back(false);
    return b;
}

/** The file bytes of a map (least significant bit first). */
inline std::vector<uint8_t> ToBytes(const Bits& bits)
{
    std::vector<uint8_t> out((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) out[i / 8] |= uint8_t(1 << (i % 8));
    }
    return out;
}

inline Bits FromBytes(const std::vector<uint8_t>& bytes)
{
    Bits out;
    for (uint8_t byte : bytes) {
        for (int i = 0; i < 8; ++i) out.push_back((byte >> i) & 1);
    }
    return out;
}

} // namespace asmap_builder

#endif // VORN_TEST_UTIL_ASMAP_BUILDER_H
