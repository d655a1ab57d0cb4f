#ifndef VORN_BENCH_FANOUT_CHAIN_H
#define VORN_BENCH_FANOUT_CHAIN_H

#include <amount.h>
#include <chain.h>
#include <primitives/transaction.h>
#include <test/util/regtest_harness.h>

#include <vector>

/** Mines a transaction paying `count` equal outputs to the harness key from a mature coinbase; those outputs. */
inline std::vector<regtest::SpendableOutput> MineFanOut(regtest::RegtestHarness& h, uint32_t count)
{
    const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
    const CAmount each = (coin.amount - 1'000'000) / count;
    regtest::BlockContents fanout;
    fanout.txs.push_back(h.Spend(coin, std::vector<CTxOut>(count, CTxOut(each, h.KeyScript()))));
    fanout.fees = coin.amount - CAmount(count) * each;
    const CBlockIndex* block = h.MineBlock(fanout);
    const uint256 txid = CTransaction(fanout.txs[0]).GetHash();
    std::vector<regtest::SpendableOutput> outputs;
    for (uint32_t o = 0; o < count; ++o) outputs.push_back({COutPoint(txid, o), each, block->nHeight});
    return outputs;
}

/** Mines a fan-out of `spends` outputs, then a block of one-input, one-output P2WPKH spends of each; its entry. */
inline const CBlockIndex* MineSpendsBlock(regtest::RegtestHarness& h, uint32_t spends)
{
    regtest::BlockContents block;
    for (const regtest::SpendableOutput& out : MineFanOut(h, spends)) {
        block.txs.push_back(h.Spend(out, {CTxOut(out.amount - 1000, h.KeyScript())}));
    }
    block.fees = CAmount(spends) * 1000;
    return h.MineBlock(block);
}

#endif // VORN_BENCH_FANOUT_CHAIN_H
