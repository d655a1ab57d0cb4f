// The MWEB side of a block template: the extension block of the selected
// transactions and the HogEx that closes the block.
#ifndef VORN_MWEB_MWEB_MINER_H
#define VORN_MWEB_MWEB_MINER_H

#include <amount.h>
#include <mw/node/BlockBuilder.h>
#include <primitives/transaction.h>
#include <node/chain_lock.h>
#include <sync.h>
#include <txmempool.h>

#include <cstdint>
#include <vector>

class CBlock;
class CBlockIndex;
class CChainState;
struct CBlockTemplate;

namespace MWEB {

class Miner
{
public:
    /** Starts a fresh MWEB block for the height over the chainstate's coins tip's MWEB view; clears the totals and lists. */
    void PrepareBuilder(CChainState& chainstate, int height) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /**
     * Adds the entry's MWEB part to the block being built. Refusals (peg-in
     * outputs not matching the kernels, totals out of range, the builder
     * refusing) are logged and change nothing.
     */
    bool AddMWEBTransaction(CTxMemPool::txiter it);

    /**
     * Appends the HogEx to the block (spending the previous block's HogEx
     * output 0 and the collected peg-ins, paying the hog address output and
     * the collected peg-outs), sets the block's MWEB block and appends the
     * HogEx's fee and signature-operation entries to the template. Throws
     * std::runtime_error when the previous block cannot be read.
     */
    void AddHogExTransaction(const CBlockIndex* pIndexPrev, CBlock* pblock, CBlockTemplate* pblocktemplate)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

private:
    mw::BlockBuilder::Ptr m_builder;
    CAmount m_mweb_amount_change{0};
    CAmount m_mweb_fees{0};
    int64_t m_mweb_sigops{0};
    std::vector<CTxIn> m_hogex_inputs;
    std::vector<CTxOut> m_hogex_outputs;
};

} // namespace MWEB

#endif // VORN_MWEB_MWEB_MINER_H
