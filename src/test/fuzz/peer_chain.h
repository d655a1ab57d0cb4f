// The regtest chain the peer-message target runs against, shared with the
// program that writes its seeds so that the seeds name real blocks and spend
// real coins of it. Mining is deterministic: the same calls give the same
// chain.
#ifndef VORN_TEST_FUZZ_PEER_CHAIN_H
#define VORN_TEST_FUZZ_PEER_CHAIN_H

#include <primitives/transaction.h>
#include <test/util/regtest_harness.h>

namespace peer_fuzz {

//! Height of the chain: a few coinbases are mature at the next block.
static constexpr int CHAIN_HEIGHT = regtest::COINBASE_MATURITY + 10;
//! Height of the one block that holds a transaction besides its coinbase.
static constexpr int SPEND_HEIGHT = regtest::COINBASE_MATURITY + 5;

/** Mines the chain on a fresh harness: coinbase-only blocks and, at SPEND_HEIGHT, a block spending the first coinbase. */
inline void BuildChain(regtest::RegtestHarness& harness)
{
    harness.MineTo(SPEND_HEIGHT - 1);
    regtest::BlockContents contents;
    const regtest::SpendableOutput coin = harness.TakeMatureCoinbase();
    contents.txs.push_back(harness.Spend(coin, {CTxOut(coin.amount - 10000, harness.KeyScript()), }));
    contents.fees = 10000;
    harness.MineBlock(contents);
    harness.MineTo(CHAIN_HEIGHT);
}

} // namespace peer_fuzz

#endif // VORN_TEST_FUZZ_PEER_CHAIN_H
