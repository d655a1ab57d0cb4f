// Mining blocks in process from block templates: CreateNewBlock on the active
// tip, the extra nonce, a nonce that meets the target, then ProcessNewBlock.
#ifndef VORN_TEST_UTIL_MINING_H
#define VORN_TEST_UTIL_MINING_H

#include <chainparams.h>
#include <miner.h>
#include <primitives/block.h>
#include <script/script.h>
#include <sync.h>
#include <txmempool.h>
#include <validation.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace mining_test {

/** A template on the active tip paying payout, with an extra nonce and a solved header; not processed. */
inline std::unique_ptr<CBlockTemplate> SolvedTemplate(const CTxMemPool& pool, const CScript& payout)
{
    std::unique_ptr<CBlockTemplate> tmpl = BlockAssembler(::ChainstateActive(), pool, Params(), {}).CreateNewBlock(payout);
    CBlock& block = tmpl->block;
    {
        LOCK(g_chain_mutex);
        unsigned int extra_nonce = 0;
        IncrementExtraNonce(block, ChainActive().Tip(), extra_nonce);
    }
    uint64_t tries = std::numeric_limits<uint64_t>::max();
    if (!SolveBlockNonce(block, Params().GetConsensus(), tries)) throw std::runtime_error("no nonce meets the target");
    return tmpl;
}

/** Mines one block from a template and processes it; throws unless it became the tip. */
inline std::shared_ptr<const CBlock> MineTemplateBlock(const CTxMemPool& pool, const CScript& payout)
{
    auto block = std::make_shared<const CBlock>(SolvedTemplate(pool, payout)->block);
    if (!g_chainman.ProcessNewBlock(Params(), block, true, nullptr)) throw std::runtime_error("mined block refused");
    LOCK(g_chain_mutex);
    if (ChainActive().Tip()->GetBlockHash() != block->GetHash()) throw std::runtime_error("mined block did not become the tip");
    return block;
}

} // namespace mining_test

#endif // VORN_TEST_UTIL_MINING_H
