// Collects the MWEB transactions of one block template and builds its block.
#ifndef VORN_MW_NODE_BLOCKBUILDER_H
#define VORN_MW_NODE_BLOCKBUILDER_H

#include <mw/models/block/Block.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/Transaction.h>
#include <mw/node/CoinsView.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace mw {

class BlockBuilder
{
public:
    using Ptr = std::shared_ptr<BlockBuilder>;

    BlockBuilder(uint64_t height, const ICoinsView::Ptr& pCoinsView)
        : m_height(height), m_pCoinsView(pCoinsView) {}
    BlockBuilder(const BlockBuilder&) = delete;
    BlockBuilder& operator=(const BlockBuilder&) = delete;

    /**
     * Stages a transaction when it keeps the block under its weight limit,
     * its kernels claim exactly the given peg-ins, it passes the transaction
     * checks, its inputs exist on the chain or among the staged outputs and
     * its outputs are new. A refusal is logged and changes nothing.
     */
    bool AddTransaction(const mw::Transaction::CPtr& pTransaction, const std::vector<PegInCoin>& pegins);

    /** Builds the block from the staged transactions on a throw-away cache. */
    std::shared_ptr<mw::Block> BuildBlock() const;

    uint64_t GetWeight() const noexcept { return m_weight; }

private:
    uint64_t m_height;
    uint64_t m_weight{0};
    ICoinsView::Ptr m_pCoinsView;
    std::vector<mw::Transaction::CPtr> m_transactions;
    std::set<mw::Hash> m_output_ids;
    std::set<mw::Hash> m_spent_ids;
};

} // namespace mw

#endif // VORN_MW_NODE_BLOCKBUILDER_H
