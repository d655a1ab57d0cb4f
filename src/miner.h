// Block templates on the active tip, and the header and coinbase updates
// miners apply to them.
#ifndef VORN_MINER_H
#define VORN_MINER_H

#include <amount.h>
#include <primitives/block.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CBlockIndex;
class CChainParams;
class CScript;
class CTxMemPool;
namespace Consensus {
struct Params;
} // namespace Consensus

struct CBlockTemplate {
    CBlock block;
    std::vector<CAmount> txFees;
    std::vector<int64_t> txSigOpCosts;
    std::vector<unsigned char> coinbaseCommitment;
};

//! Figures of the last template built; unset before the first. Guarded by g_chain_mutex.
extern std::optional<uint64_t> g_last_template_txs;
extern std::optional<uint64_t> g_last_template_weight;
extern std::optional<uint64_t> g_last_template_mweb_weight;

class BlockAssembler
{
public:
    BlockAssembler(const CTxMemPool& mempool, const CChainParams& params);
    /** A template on the active tip paying to the script; throws when it fails the validity test. */
    std::unique_ptr<CBlockTemplate> CreateNewBlock(const CScript& script_pub_key);

private:
    const CTxMemPool& m_mempool;
    const CChainParams& m_chainparams;
};

/** Moves the header time to max(parent's median time past + 1, adjusted time). */
int64_t RefreshBlockTime(CBlockHeader* block, const Consensus::Params& consensus, const CBlockIndex* pindexPrev);
/** Writes height and a fresh extra nonce into the coinbase script and recomputes the merkle root. */
void IncrementExtraNonce(CBlock* block, const CBlockIndex* pindexPrev, unsigned int& extra_nonce);
/** Replaces the coinbase's witness commitment by one over the current transactions; recomputes the merkle root. */
void RebuildCoinbaseCommitment(CBlock& block);

#endif // VORN_MINER_H
