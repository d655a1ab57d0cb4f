/*
 * Tests approximate set membership with seeded MurmurHash3 functions, in two filters whose
 * positive answers may be wrong. One is a plain bit array, sized from an item count and an error
 * rate or filled by deserialization; transactions are run through it, and matching outputs can
 * feed new keys back into the same array. The other stores a generation number in each cell
 * instead of a single bit, so old entries expire in bulk while new ones keep arriving. In both,
 * insertion and lookup must derive identical positions from key, seed and array size, so changing
 * any of these loses what was stored.
 */
#include <bloom.h>

#include <hash.h>
#include <primitives/transaction.h>
#include <random.h>
#include <script/script.h>
#include <script/standard.h>
#include <streams.h>
#include <uint256.h>
#include <version.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

static constexpr double LN2 = 0.6931471805599453094172321214581765680755001343602552;
//! -1 / ln(2)^2
static constexpr double MINUS_INV_LN2_SQUARED = -2.0813689810056077;

/** Seed of hash function n: spreads the functions apart across the 32-bit seeds. */
static inline uint32_t SeedOf(unsigned int nHashNum, unsigned int nTweak)
{
    // Unsigned arithmetic wraps modulo 2^32 here, and function 0 uses the tweak itself as its
    // seed.
    return nHashNum * 0xFBA4C795 + nTweak;
}

CPeerBloomFilter::CPeerBloomFilter(unsigned int nElements, double nFPRate, unsigned int nTweakIn, unsigned char nFlagsIn)
    : nSeedTweak(nTweakIn), nUpdateFlags(nFlagsIn)
{
    // Optimal bit count for n items at rate p: -n * ln(p) / ln(2)^2.
    const double bits = nElements * MINUS_INV_LN2_SQUARED * std::log(nFPRate);
    const unsigned int max_bits = MAX_PEER_FILTER_BYTES * 8;
    unsigned int nBits = 0;
    // The comparison is made in double, so a result too large for an unsigned int never reaches
    // the cast below.
    if (bits >= max_bits) {
        nBits = max_bits;
    } else if (bits > 0) {
        nBits = static_cast<unsigned int>(bits);
    }
    // The division drops a partial byte, so fewer than 8 bits give an empty filter. For 10 items
    // at a rate of 0.01, bits is about 95.85, nBits is 95 and the array gets 11 bytes.
    vFilter.assign(nBits / 8, 0);
    // Optimal hash count is bits/n * ln(2); the division is integral.
    if (vFilter.empty()) {
        nHashCount = 0;
    } else {
        // With those 11 bytes, 88 / 10 is cut to 8, and 8 * LN2 is about 5.5, giving 5 functions.
        // An nElements of zero leaves the filter empty and so never reaches this division.
        const unsigned int hashes = static_cast<unsigned int>(vFilter.size() * 8 / nElements * LN2);
        nHashCount = std::min(hashes, MAX_PEER_FILTER_HASHES);
    }
}

inline unsigned int CPeerBloomFilter::Hash(unsigned int nHashNum, Span<const unsigned char> vDataToHash) const
{
    // The array must not be empty, as the modulus would then be zero; the callers test for that
    // first.
    return static_cast<unsigned int>(Murmur3Hash32(SeedOf(nHashNum, nSeedTweak), vDataToHash) % (uint64_t(vFilter.size()) * 8));
}

void CPeerBloomFilter::InsertBytes(Span<const unsigned char> vKey)
{
    if (vFilter.empty()) return;
    for (unsigned int i = 0; i < nHashCount; i++) {
        const unsigned int nIndex = Hash(i, vKey);
        // The low three bits of the index pick the bit and the rest the byte: index 21 is byte 2,
        // bit 5.
        vFilter[nIndex >> 3] |= (1 << (7 & nIndex));
    }
}

static std::vector<unsigned char> OutPointBytes(const COutPoint& outpoint)
{
    // Insertion and lookup share this one encoding; if they serialized an outpoint differently,
    // stored outpoints would not be found.
    CDataStream stream(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    stream << outpoint;
    return std::vector<unsigned char>(UCharCast(stream.data()), UCharCast(stream.data()) + stream.size());
}

void CPeerBloomFilter::InsertBytes(const COutPoint& outpoint)
{
    const std::vector<unsigned char> data = OutPointBytes(outpoint);
    InsertBytes(data);
}

void CPeerBloomFilter::InsertBytes(const uint256& hash)
{
    InsertBytes(Span<const unsigned char>(hash.begin(), hash.size()));
}

bool CPeerBloomFilter::ContainsBytes(Span<const unsigned char> vKey) const
{
    if (vFilter.empty()) return true;
    for (unsigned int i = 0; i < nHashCount; i++) {
        const unsigned int nIndex = Hash(i, vKey);
        // One clear bit proves that the key was not added, because insertion only sets bits. When
        // all are set, other keys may have set them.
        if (!(vFilter[nIndex >> 3] & (1 << (7 & nIndex)))) return false;
    }
    return true;
}

bool CPeerBloomFilter::ContainsBytes(const COutPoint& outpoint) const
{
    const std::vector<unsigned char> data = OutPointBytes(outpoint);
    return ContainsBytes(data);
}

bool CPeerBloomFilter::ContainsBytes(const uint256& hash) const
{
    return ContainsBytes(Span<const unsigned char>(hash.begin(), hash.size()));
}

bool CPeerBloomFilter::IsWithinSizeLimits() const
{
    // Deserialization fills the array and the hash count without the constructor's caps. The first
    // bound limits the memory held, the second the hashing done for each lookup.
    return vFilter.size() <= MAX_PEER_FILTER_BYTES && nHashCount <= MAX_PEER_FILTER_HASHES;
}

// Tests the transaction hash, the data in output scripts, then the spent outpoints and the data in
// input scripts. A parent must be tested before its spender for an added outpoint to take effect.
bool CPeerBloomFilter::MatchAndUpdate(const CTransaction& tx)
{
    if (vFilter.empty()) return true;

    bool fFound = false;
    const uint256& hash = tx.GetHash();
    if (ContainsBytes(hash)) fFound = true;

    // Every output is walked even after a match, so each matching output's
    // outpoint is added and its spender matches later.
    for (unsigned int i = 0; i < tx.vout.size(); i++) {
        const CTxOut& txout = tx.vout[i];
        CScript::const_iterator pc = txout.scriptPubKey.begin();
        std::vector<unsigned char> data;
        while (pc < txout.scriptPubKey.end()) {
            opcodetype opcode;
            // A script that cannot be parsed further ends the scan of this output only; data read
            // before that point has already been tested.
            if (!txout.scriptPubKey.GetOp(pc, opcode, data)) break;
            if (data.size() != 0 && ContainsBytes(data)) {
                fFound = true;
                if ((nUpdateFlags & BLOOM_UPDATE_MASK) == BLOOM_UPDATE_ALL) {
                    InsertBytes(COutPoint(hash, i));
                } else if ((nUpdateFlags & BLOOM_UPDATE_MASK) == BLOOM_UPDATE_P2PUBKEY_ONLY) {
                    std::vector<std::vector<unsigned char>> vSolutions;
                    const TxoutType type = ClassifyScript(txout.scriptPubKey, vSolutions);
                    // The type of the whole script decides, not the item that matched. Other kinds
                    // of output still count as a match but add no outpoint.
                    if (type == TxoutType::PUBKEY || type == TxoutType::MULTISIG) {
                        InsertBytes(COutPoint(hash, i));
                    }
                }
                break;
            }
        }
    }

    // Inputs add nothing to the filter, so no update is missed by leaving here.
    if (fFound) return true;

    for (const CTxIn& txin : tx.vin) {
        if (ContainsBytes(txin.prevout)) return true;

        CScript::const_iterator pc = txin.scriptSig.begin();
        std::vector<unsigned char> data;
        while (pc < txin.scriptSig.end()) {
            opcodetype opcode;
            if (!txin.scriptSig.GetOp(pc, opcode, data)) break;
            if (data.size() != 0 && ContainsBytes(data)) return true;
        }
    }

    return false;
}

CGenerationalBloomFilter::CGenerationalBloomFilter(unsigned int nElements, double fpRate)
{
    const double logFpRate = std::log(fpRate);
    // The optimal number of hash functions is log(fpRate) / log(0.5).
    const double k = std::round(logFpRate / -LN2);
    // The negated form also sends NaN to the cap, since comparing NaN yields false, and keeps it
    // from the integer cast. A rate of 0.001 gives k = round(9.97) = 10.
    if (!(k <= MAX_PEER_FILTER_HASHES)) {
        nHashCount = MAX_PEER_FILTER_HASHES;
    } else if (k < 1) {
        nHashCount = 1;
    } else {
        nHashCount = static_cast<int>(k);
    }
    // Three generations of half the requested items each.
    nPerGeneration = static_cast<int>((nElements + 1) / 2);
    // Lookups accept cells of all three generations, so the size must allow for all: 1,000 items
    // give 500 per generation and 1,500 here.
    const uint32_t nMaxElements = static_cast<uint32_t>(nPerGeneration) * 3;
    // For k hash functions and m items, the false-positive rate is
    // (1 - exp(-k*m/bits))^k; solved for bits.
    const double bits = std::ceil(nMaxElements * -static_cast<double>(nHashCount) / std::log(1.0 - std::exp(logFpRate / nHashCount)));
    uint32_t nFilterBits = 0;
    if (bits >= static_cast<double>(std::numeric_limits<uint32_t>::max() - 63)) {
        // Stopping 63 below the maximum lets the rounding up to whole pairs add 63 without
        // wrapping.
        nFilterBits = std::numeric_limits<uint32_t>::max() - 63;
    } else if (bits > 0) {
        nFilterBits = static_cast<uint32_t>(bits);
    }
    // Each cell is two bits, held in the same bit of a pair of words.
    // At least one pair, so that positions always exist.
    vCells.assign(std::max<uint32_t>(((nFilterBits + 63) / 64) << 1, 2), 0);
    // Sets the seed and the generation counters, which the constructor has not initialized until
    // now.
    Reset();
}

/** Maps a 32-bit hash onto [0, range) by multiply and shift. */
static inline uint32_t FastRange32(uint32_t x, uint32_t range)
{
    // The result stays below range because x is below 2^32: x = 0x80000000 with range 10 gives 5.
    return static_cast<uint32_t>((uint64_t{x} * uint64_t{range}) >> 32);
}

void CGenerationalBloomFilter::InsertBytes(Span<const unsigned char> vKey)
{
    // A full generation is closed before the next item goes in. Only the oldest is cleared, so
    // with 500 per generation the 1,000 items before this one are still found.
    if (nInGeneration == nPerGeneration) {
        nInGeneration = 0;
        nCurrentGeneration++;
        // Generations run 1, 2, 3 and back to 1, as 0 marks an empty cell.
        if (nCurrentGeneration == 4) nCurrentGeneration = 1;
        const uint64_t nGenerationMask1 = 0 - static_cast<uint64_t>(nCurrentGeneration & 1);
        const uint64_t nGenerationMask2 = 0 - static_cast<uint64_t>(nCurrentGeneration >> 1);
        // Clear the cells that hold the generation being started.
        for (uint32_t p = 0; p < vCells.size(); p += 2) {
            const uint64_t p1 = vCells[p], p2 = vCells[p + 1];
            // A mask bit is 0 only where both cell bits equal the new generation, so 64 cells are
            // handled at once. For generation 2, a cell holding 2 is zeroed and one holding 3 is
            // kept.
            const uint64_t mask = (p1 ^ nGenerationMask1) | (p2 ^ nGenerationMask2);
            vCells[p] = p1 & mask;
            vCells[p + 1] = p2 & mask;
        }
    }
    nInGeneration++;

    for (int n = 0; n < nHashCount; n++) {
        const uint32_t h = Murmur3Hash32(SeedOf(n, nSeedTweak), vKey);
        const int bit = h & 0x3F;
        // The word depends mainly on the high bits of h and the bit on the low six. The word count
        // is even, so both words of the pair are in range.
        const uint32_t pos = FastRange32(h, vCells.size());
        // The low bit of the generation goes to the even word, the high bit to the odd one.
        vCells[pos & ~1U] = (vCells[pos & ~1U] & ~(uint64_t{1} << bit)) | (static_cast<uint64_t>(nCurrentGeneration & 1)) << bit;
        // The old bit is cleared first, since merely setting bits would turn generation 1 into 3
        // when 2 is written. An older item sharing the cell is still found, as the cell stays
        // nonzero.
        vCells[pos | 1] = (vCells[pos | 1] & ~(uint64_t{1} << bit)) | (static_cast<uint64_t>(nCurrentGeneration >> 1)) << bit;
    }
}

void CGenerationalBloomFilter::InsertBytes(const uint256& hash)
{
    InsertBytes(Span<const unsigned char>(hash.begin(), hash.size()));
}

bool CGenerationalBloomFilter::ContainsBytes(Span<const unsigned char> vKey) const
{
    for (int n = 0; n < nHashCount; n++) {
        const uint32_t h = Murmur3Hash32(SeedOf(n, nSeedTweak), vKey);
        const int bit = h & 0x3F;
        const uint32_t pos = FastRange32(h, vCells.size());
        // A cell of any generation counts as set.
        if (!(((vCells[pos & ~1U] | vCells[pos | 1]) >> bit) & 1)) return false;
    }
    return true;
}

bool CGenerationalBloomFilter::ContainsBytes(const uint256& hash) const
{
    return ContainsBytes(Span<const unsigned char>(hash.begin(), hash.size()));
}

void CGenerationalBloomFilter::Reset()
{
    // A new seed moves keys to other positions, so the old cells lose their meaning and are
    // cleared below.
    nSeedTweak = static_cast<unsigned int>(RandomBelow(0xFFFFFFFF));
    nCurrentGeneration = 1;
    nInGeneration = 0;
    std::fill(vCells.begin(), vCells.end(), 0);
}
