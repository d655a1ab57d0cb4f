#ifndef VORN_BLOOM_H
#define VORN_BLOOM_H

#include <serialize.h>
#include <span.h>

#include <cstdint>
#include <vector>

class COutPoint;
class CTransaction;
class uint256;

//! 36,000 bytes: 20,000 items at a false-positive rate below 0.0001
static constexpr unsigned int MAX_PEER_FILTER_BYTES = 36000;
static constexpr unsigned int MAX_PEER_FILTER_HASHES = 50;

/** What a matching output adds to the filter (the low two bits of the flags byte). */
enum bloomflags {
    BLOOM_UPDATE_NONE = 0,
    BLOOM_UPDATE_ALL = 1,
    //! Only outputs paying a bare public key or a bare multisig add their outpoint
    BLOOM_UPDATE_P2PUBKEY_ONLY = 2,
    BLOOM_UPDATE_MASK = 3,
};

/**
 * The filter a light peer loads so that only the transactions that concern
 * it are relayed to it. Every hash function is MurmurHash3 under its own
 * seed. An empty filter matches everything.
 */
class CPeerBloomFilter
{
private:
    std::vector<unsigned char> vFilter;
    unsigned int nHashCount;
    unsigned int nSeedTweak;
    unsigned char nUpdateFlags;

    unsigned int Hash(unsigned int nHashNum, Span<const unsigned char> vDataToHash) const;

public:
    /** Sized for nElements items at a false-positive rate of nFPRate, capped at
     * MAX_PEER_FILTER_BYTES and MAX_PEER_FILTER_HASHES. nTweak varies the seeds;
     * nFlags holds the update mode (bloomflags). */
    CPeerBloomFilter(unsigned int nElements, double nFPRate, unsigned int nTweak, unsigned char nFlags);
    CPeerBloomFilter() : nHashCount(0), nSeedTweak(0), nUpdateFlags(0) {}

    SERIALIZE_METHODS(CPeerBloomFilter, obj) { READWRITE(obj.vFilter, obj.nHashCount, obj.nSeedTweak, obj.nUpdateFlags); }

    void InsertBytes(Span<const unsigned char> vKey);
    void InsertBytes(const std::vector<unsigned char>& vKey) { InsertBytes(Span<const unsigned char>(vKey.data(), vKey.size())); }
    void InsertBytes(const COutPoint& outpoint);
    void InsertBytes(const uint256& hash);

    bool ContainsBytes(Span<const unsigned char> vKey) const;
    bool ContainsBytes(const std::vector<unsigned char>& vKey) const { return ContainsBytes(Span<const unsigned char>(vKey.data(), vKey.size())); }
    bool ContainsBytes(const COutPoint& outpoint) const;
    bool ContainsBytes(const uint256& hash) const;

    /** Whether a filter read from a peer may be installed. */
    bool IsWithinSizeLimits() const;

    /** Whether the transaction concerns the filter; by the update mode, matching
     * outputs add their outpoints so that their spenders match too. */
    bool MatchAndUpdate(const CTransaction& tx);
};

/**
 * Remembers the most recent items of a stream in fixed memory: three
 * generations of two-bit cells, the oldest generation dropped as a whole
 * when a new one starts. Any item among the last nElements / 2 insertions
 * is found; older ones may be forgotten; false positives occur at about
 * the rate asked for.
 */
class CGenerationalBloomFilter
{
public:
    CGenerationalBloomFilter(unsigned int nElements, double nFPRate);

    void InsertBytes(Span<const unsigned char> vKey);
    void InsertBytes(const std::vector<unsigned char>& vKey) { InsertBytes(Span<const unsigned char>(vKey.data(), vKey.size())); }
    void InsertBytes(const uint256& hash);
    bool ContainsBytes(Span<const unsigned char> vKey) const;
    bool ContainsBytes(const std::vector<unsigned char>& vKey) const { return ContainsBytes(Span<const unsigned char>(vKey.data(), vKey.size())); }
    bool ContainsBytes(const uint256& hash) const;

    /** Empties the filter and draws a new tweak; sizes stay. */
    void Reset();

protected:
    int nPerGeneration;
    int nInGeneration;
    int nCurrentGeneration;
    std::vector<uint64_t> vCells;
    unsigned int nSeedTweak;
    int nHashCount;
};

#endif // VORN_BLOOM_H
