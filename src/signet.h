// Block solutions of a signed chain: a block is valid when the solution in
// its coinbase satisfies the network's challenge script.
#ifndef VORN_SIGNET_H
#define VORN_SIGNET_H

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>

#include <array>
#include <optional>
#include <vector>

namespace Consensus {
struct Params;
} // namespace Consensus

//! Marks the solution push inside the witness commitment output.
static constexpr std::array<uint8_t, 4> SIGNET_SOLUTION_TAG{0xec, 0xc7, 0xda, 0xa2};

static constexpr unsigned int SIGNET_SCRIPT_FLAGS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_DER_SIGNATURES | SCRIPT_VERIFY_EMPTY_DUMMY;

/** The transaction paying to the challenge and committing to the block, and the one spending it with the solution. */
class SignetVirtualTxPair
{
public:
    const CTransaction m_challenge_tx;
    const CTransaction m_solution_tx;

    SignetVirtualTxPair(const CMutableTransaction& challenge, const CMutableTransaction& solution)
        : m_challenge_tx(challenge), m_solution_tx(solution) {}
};

/** Empty when the block has no transactions or no commitment output, or its solution does not read completely. */
std::optional<SignetVirtualTxPair> BuildSignetVirtualTxs(const CBlock& block, const std::vector<uint8_t>& challenge);

/** The block's solution satisfies the network's challenge (the genesis block always passes). */
[[nodiscard]] bool CheckSignetBlockSolution(const CBlock& block, const Consensus::Params& consensusParams);

#endif // VORN_SIGNET_H
