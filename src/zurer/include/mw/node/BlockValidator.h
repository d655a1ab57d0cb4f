// Checks an extension block against the peg-ins and peg-outs its base block shows.
#ifndef VORN_MW_NODE_BLOCKVALIDATOR_H
#define VORN_MW_NODE_BLOCKVALIDATOR_H

#include <mw/models/block/Block.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>

#include <vector>

class BlockValidator
{
public:
    /**
     * True when the block is consistent with its header (kernel count and
     * root, body checks, stealth sums) and its kernels claim exactly the given
     * peg-ins and peg-outs. A failure is logged; nothing is thrown. A null
     * block is not valid.
     */
    [[nodiscard]] static bool ValidateBlock(const mw::Block::CPtr& pBlock,
                              const std::vector<PegInCoin>& pegInCoins,
                              const std::vector<PegOutCoin>& pegOutCoins) noexcept;

    /** Throws ValidationException (PEGIN_MISMATCH) unless the kernels' peg-ins match the given ones. */
    static void ValidatePegInCoins(const mw::Block::CPtr& pBlock, const std::vector<PegInCoin>& pegInCoins);
    /** Throws ValidationException (PEGOUT_MISMATCH) unless the kernels' peg-outs equal the given ones as a multiset. */
    static void ValidatePegOutCoins(const mw::Block::CPtr& pBlock, const std::vector<PegOutCoin>& pegOutCoins);
};

#endif // VORN_MW_NODE_BLOCKVALIDATOR_H
