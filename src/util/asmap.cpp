/*
 * Walks a bit-coded decision tree that leads from address bits to an AS number. LoadAsmapFile
 * unpacks a file into bits and keeps them if CheckAsmapSanity accepts the program; Interpret then
 * runs it and ends in an assertion on malformed code. Both walk the same instructions through the
 * Decode functions, which advance the caller's position, so a change to the coding or to the rules
 * of one walker must be matched in the other. An empty vector stands for no map and must not reach
 * Interpret.
 */
#include <util/asmap.h>

#include <hash.h>
#include <logging.h>
#include <serialize.h>
#include <streams.h>

#include <cassert>
#include <cstdio>

// Type codes take one to three bits: 0 is RETURN, 10 is JUMP, 110 is MATCH and 111 is DEFAULT.
const std::vector<uint8_t> ASMAP_KIND_BITS{0, 0, 1};
const std::vector<uint8_t> ASMAP_ASN_BITS{15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
// Counting from the minimum of 2, the class of width n covers 2^n to 2^(n+1) - 1, which is a
// leading 1 followed by n pattern bits. Patterns are thus 1 to 8 bits long.
const std::vector<uint8_t> ASMAP_MATCH_BITS{1, 2, 3, 4, 5, 6, 7, 8};
// The first class covers jumps of 17 to 48 bits. 17 is also the length of the shortest RETURN: one
// type bit, one class bit and 15 number bits.
const std::vector<uint8_t> ASMAP_JUMP_BITS{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                           18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

namespace {

enum class Instruction : uint32_t {
    RETURN = 0,
    JUMP = 1,
    MATCH = 2,
    DEFAULT = 3,
};

using BitIter = std::vector<bool>::const_iterator;

Instruction DecodeType(BitIter& pos, const BitIter& end)
{
    return Instruction(DecodeAsmapNumber(pos, end, ASMAP_KIND_MIN, ASMAP_KIND_BITS));
}

uint32_t DecodeASN(BitIter& pos, const BitIter& end) { return DecodeAsmapNumber(pos, end, ASMAP_ASN_MIN, ASMAP_ASN_BITS); }

uint32_t DecodeMatch(BitIter& pos, const BitIter& end)
{
    return DecodeAsmapNumber(pos, end, ASMAP_MATCH_MIN, ASMAP_MATCH_BITS);
}

uint32_t DecodeJump(BitIter& pos, const BitIter& end)
{
    return DecodeAsmapNumber(pos, end, ASMAP_JUMP_MIN, ASMAP_JUMP_BITS);
}

/** Number of pattern bits in a match value: the bits below its highest set bit. */
int MatchLength(uint32_t match)
{
    // For 5, binary 101, the result is 2: the top bit marks the length and 01 is the pattern.
    int len = 0;
    while (match >> (len + 1)) ++len;
    return len;
}

} // namespace

// The classes follow each other without gaps. A 1 bit skips a class and adds its size; a 0 bit
// selects it, and the offset inside it follows, highest bit first. For 40000 in the ASN classes, 1
// skips the 32768 values from 1 up, 0 selects the 16-bit class, and the offset is 7231 (32769 +
// 7231).
uint32_t DecodeAsmapNumber(BitIter& pos, const BitIter& endpos, uint32_t minval, const std::vector<uint8_t>& bit_sizes)
{
    uint32_t val = minval;
    for (auto bit_sizes_it = bit_sizes.begin(); bit_sizes_it != bit_sizes.end(); ++bit_sizes_it) {
        bool bit = false;
        // The last class has no selector bit: bit stays false and the offset is read at once.
        if (bit_sizes_it + 1 != bit_sizes.end()) {
            if (pos == endpos) return ASMAP_INVALID;
            bit = *pos;
            ++pos;
        }
        if (bit) {
            val += (uint32_t{1} << *bit_sizes_it);
        } else {
            for (int b = 0; b < *bit_sizes_it; ++b) {
                if (pos == endpos) return ASMAP_INVALID;
                bit = *pos;
                ++pos;
                val += uint32_t(bit) << (*bit_sizes_it - 1 - b);
            }
            return val;
        }
    }
    return ASMAP_INVALID; // not reached: the last class always completes the number
}

uint32_t Interpret(const std::vector<bool>& asmap, const std::vector<bool>& ip)
{
    BitIter pos = asmap.begin();
    const BitIter endpos = asmap.end();
    // Counts the input bits still unread, so ip.size() - bits is the index of the next one, from 0
    // up. The type limits the input to 255 bits.
    uint8_t bits = uint8_t(ip.size());
    uint32_t default_asn = 0;
    while (pos != endpos) {
        const Instruction opcode = DecodeType(pos, endpos);
        if (opcode == Instruction::RETURN) {
            const uint32_t asn = DecodeASN(pos, endpos);
            if (asn == ASMAP_INVALID) break;
            return asn;
        } else if (opcode == Instruction::JUMP) {
            const uint32_t jump = DecodeJump(pos, endpos);
            if (jump == ASMAP_INVALID) break;
            if (bits == 0) break;
            if (int64_t{jump} >= int64_t{endpos - pos}) break;
            // A 1 bit takes the jump, counted from the end of the jump number; a 0 bit goes on
            // with the next instruction. Either way one input bit is used up.
            if (ip[ip.size() - bits]) pos += jump;
            bits--;
        } else if (opcode == Instruction::MATCH) {
            const uint32_t match = DecodeMatch(pos, endpos);
            if (match == ASMAP_INVALID) break;
            const int matchlen = MatchLength(match);
            if (bits < matchlen) break;
            for (int bit = 0; bit < matchlen; bit++) {
                // The highest pattern bit is compared first. A mismatch ends the lookup with the
                // latest DEFAULT value, or 0 if there was none.
                if (ip[ip.size() - bits] != ((match >> (matchlen - 1 - bit)) & 1)) return default_asn;
                bits--;
            }
        } else if (opcode == Instruction::DEFAULT) {
            default_asn = DecodeASN(pos, endpos);
            if (default_asn == ASMAP_INVALID) break;
        } else {
            break;
        }
    }
    // Only checked maps are interpreted; none of them gets here.
    assert(false);
    return 0;
}

// Goes through the code once in storage order instead of trying inputs. A jump saves its target
// and the input bits left there; the RETURN that ends the 0 branch must stop exactly at the
// innermost target, where the walk resumes with the saved count. Targets on the stack therefore
// get strictly nearer towards the top.
bool CheckAsmapSanity(const std::vector<bool>& asmap, int bits)
{
    const BitIter begin = asmap.begin(), endpos = asmap.end();
    BitIter pos = begin;
    std::vector<std::pair<uint32_t, int>> jumps; // (target offset, input bits left there)
    jumps.reserve(bits);
    Instruction prevopcode = Instruction::JUMP;
    bool had_incomplete_match = false;
    while (pos != endpos) {
        const uint32_t offset = uint32_t(pos - begin);
        if (!jumps.empty() && offset >= jumps.back().first) return false; // runs over a jump target
        const Instruction opcode = DecodeType(pos, endpos);
        if (opcode == Instruction::RETURN) {
            if (prevopcode == Instruction::DEFAULT) return false; // DEFAULT followed by RETURN
            const uint32_t asn = DecodeASN(pos, endpos);
            if (asn == ASMAP_INVALID) return false;
            if (jumps.empty()) {
                // End of the program: at most 7 zero padding bits may follow.
                if (endpos - pos > 7) return false;
                while (pos != endpos) {
                    if (*pos) return false;
                    ++pos;
                }
                return true;
            }
            if (uint32_t(pos - begin) != jumps.back().first) return false; // unreachable code
            bits = jumps.back().second;
            jumps.pop_back();
            prevopcode = Instruction::JUMP;
        } else if (opcode == Instruction::JUMP) {
            const uint32_t jump = DecodeJump(pos, endpos);
            if (jump == ASMAP_INVALID) return false;
            // A jump to the very end passes here but is refused later, as no RETURN can follow at
            // its target.
            if (int64_t{jump} > int64_t{endpos - pos}) return false;
            if (bits == 0) return false;
            --bits;
            const uint32_t jump_offset = uint32_t(pos - begin) + jump;
            if (!jumps.empty() && jump_offset >= jumps.back().first) return false; // intersecting jumps
            jumps.emplace_back(jump_offset, bits);
            prevopcode = Instruction::JUMP;
        } else if (opcode == Instruction::MATCH) {
            const uint32_t match = DecodeMatch(pos, endpos);
            if (match == ASMAP_INVALID) return false;
            const int matchlen = MatchLength(match);
            if (prevopcode != Instruction::MATCH) had_incomplete_match = false;
            if (matchlen < 8 && had_incomplete_match) return false; // two short matches in one run
            // The flag describes just the match before, so a short match directly after a full one
            // is accepted.
            had_incomplete_match = (matchlen < 8);
            if (bits < matchlen) return false;
            bits -= matchlen;
            prevopcode = Instruction::MATCH;
        } else if (opcode == Instruction::DEFAULT) {
            if (prevopcode == Instruction::DEFAULT) return false; // two DEFAULTs in a row
            const uint32_t asn = DecodeASN(pos, endpos);
            if (asn == ASMAP_INVALID) return false;
            prevopcode = Instruction::DEFAULT;
        } else {
            return false; // the map ends inside the instruction type
        }
    }
    return false; // no final RETURN
}

std::vector<bool> LoadAsmapFile(const fs::path& path)
{
    std::vector<bool> bits;
    FILE* filestr = OpenPathFile(path, "rb");
    CAutoFile file(filestr, STREAM_TYPE_DISK, 0);
    if (file.IsNull()) {
        LogFormatted("Failed to open asmap file from disk\n");
        return bits;
    }
    std::fseek(filestr, 0, SEEK_END);
    // A failed ftell gives -1: nothing is read, and the sanity check then refuses the empty map.
    const int length = int(std::ftell(filestr));
    LogFormatted("Opened asmap file %s (%d bytes) from disk\n", fs::QuotedPathText(path), length);
    std::fseek(filestr, 0, SEEK_SET);
    bits.reserve(size_t(std::max(length, 0)) * 8);
    uint8_t cur_byte;
    for (int i = 0; i < length; ++i) {
        file >> cur_byte;
        // The lowest bit of a byte comes first, so 0x02 becomes 0, 1, 0, 0, 0, 0, 0, 0.
        for (int bit = 0; bit < 8; ++bit) bits.push_back((cur_byte >> bit) & 1);
    }
    if (!CheckAsmapSanity(bits, 128)) {
        LogFormatted("Sanity check of asmap file %s failed\n", fs::QuotedPathText(path));
        return {};
    }
    return bits;
}

uint256 AsmapChecksum(const std::vector<bool>& asmap)
{
    if (asmap.empty()) return uint256();
    CHashWriter hasher(STREAM_TYPE_HASH, 0);
    // Padding bits at the end of the map count and are hashed too.
    WriteCompactSize(hasher, asmap.size());
    for (bool bit : asmap) hasher << uint8_t(bit);
    return hasher.GetHash();
}
