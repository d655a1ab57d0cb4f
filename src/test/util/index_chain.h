// Linked block index entries for tests, with stable hashes.
#ifndef VORN_TEST_UTIL_INDEX_CHAIN_H
#define VORN_TEST_UTIL_INDEX_CHAIN_H

#include <arith_uint256.h>
#include <chain.h>
#include <pow.h>
#include <uint256.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

/** A linear chain of index entries with distinct hashes. */
/** Hash of the entry at position n is the number n + 1. */
struct TestChain {
    std::deque<uint256> hashes; // stable addresses for phashBlock
    std::vector<std::unique_ptr<CBlockIndex>> entries;
    //! Bits and version given to entries appended from now on.
    uint32_t nBits{0x207fffff};
    int32_t nVersion{1};

    explicit TestChain(int length, uint32_t time0 = 1000, uint32_t spacing = 1)
    {
        for (int i = 0; i < length; ++i) Append(time0 + spacing * i);
    }

    CBlockIndex* Append(uint32_t time, CBlockIndex* parent = nullptr)
    {
        if (!parent && !entries.empty()) parent = entries.back().get();
        auto entry = std::make_unique<CBlockIndex>();
        const size_t n = entries.size();
        hashes.push_back(ArithToUint256(arith_uint256(n + 1)));
        entry->phashBlock = &hashes.back();
        entry->pprev = parent;
        entry->nHeight = parent ? parent->nHeight + 1 : 0;
        entry->nTime = time;
        entry->nTimeMax = parent ? std::max(parent->nTimeMax, time) : time;
        entry->SetSkipPointer();
        entry->nBits = nBits;
        entry->nVersion = nVersion;
        entry->nChainWork = (parent ? parent->nChainWork : arith_uint256(0)) + ComputeBlockWork(*entry);
        entries.push_back(std::move(entry));
        return entries.back().get();
    }

    CBlockIndex* operator[](int h) { return entries[h].get(); }
    CBlockIndex* Tip() { return entries.back().get(); }
};

#endif // VORN_TEST_UTIL_INDEX_CHAIN_H
