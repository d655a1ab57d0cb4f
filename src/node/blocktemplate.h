// A candidate block as the block assembler and its MWEB part fill it in.
#ifndef VORN_NODE_BLOCKTEMPLATE_H
#define VORN_NODE_BLOCKTEMPLATE_H

#include <amount.h>
#include <primitives/block.h>

#include <cstdint>
#include <vector>

/** A candidate block with the fee and signature-operation cost of each of its transactions. */
struct CBlockTemplate {
    CBlock block;
    //! Per transaction; entry 0 is minus the total fees of the selected transactions.
    std::vector<CAmount> txFees;
    //! Per transaction; entry 0 is the coinbase's legacy count times 4.
    std::vector<int64_t> txSigOpCosts;
    //! The witness commitment script added to the coinbase, or empty.
    std::vector<unsigned char> coinbaseCommitment;
};

#endif // VORN_NODE_BLOCKTEMPLATE_H
