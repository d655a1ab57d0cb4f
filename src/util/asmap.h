// The AS map: a bytecode decision tree from the 128 bits of an address to an
// autonomous-system number, read from the -asmap file.
#ifndef VORN_UTIL_ASMAP_H
#define VORN_UTIL_ASMAP_H

#include <fs.h>
#include <uint256.h>

#include <cstdint>
#include <vector>

/** Decoding classes of the map's numbers: bit widths with the smallest value of each field. */
extern const std::vector<uint8_t> ASMAP_KIND_BITS;
extern const std::vector<uint8_t> ASMAP_ASN_BITS;
extern const std::vector<uint8_t> ASMAP_MATCH_BITS;
extern const std::vector<uint8_t> ASMAP_JUMP_BITS;
static constexpr uint32_t ASMAP_KIND_MIN = 0;
static constexpr uint32_t ASMAP_ASN_MIN = 1;
static constexpr uint32_t ASMAP_MATCH_MIN = 2;
static constexpr uint32_t ASMAP_JUMP_MIN = 17;

/** Marks a number that runs past the end of the map. */
static constexpr uint32_t ASMAP_INVALID = 0xFFFFFFFF;

/** Reads one number at pos (advanced past it); ASMAP_INVALID when the map ends inside it. */
uint32_t DecodeAsmapNumber(std::vector<bool>::const_iterator& pos, const std::vector<bool>::const_iterator& endpos,
                           uint32_t minval, const std::vector<uint8_t>& bit_sizes);

/** Runs a checked map over the input bits; the AS number, 0 for none. */
uint32_t Interpret(const std::vector<bool>& asmap, const std::vector<bool>& ip);

/** Whether the map is a well-formed program over `bits` input bits. */
[[nodiscard]] bool CheckAsmapSanity(const std::vector<bool>& asmap, int bits);

/** Reads and checks a map file; empty on any failure. Read errors mid-file propagate. */
std::vector<bool> LoadAsmapFile(const fs::path& path);

/** Double SHA-256 of the bit count and one byte per bit; zero without a map. */
uint256 AsmapChecksum(const std::vector<bool>& asmap);

#endif // VORN_UTIL_ASMAP_H
