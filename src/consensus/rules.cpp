#include <consensus/rules.h>

#include <chain.h>
#include <consensus/params.h>
#include <primitives/block.h>
#include <script/script.h>

#include <algorithm>
#include <iterator>

DeploymentStateCache g_deployment_cache;

CAmount BlockSubsidyAt(int nHeight, const Consensus::Params& consensus)
{
    const int halvings = nHeight / consensus.nHalvingInterval;
    if (halvings >= 64) return 0;
    CAmount nSubsidy = 100 * COIN;
    nSubsidy >>= halvings;
    return nSubsidy;
}

bool IsWitnessActiveAfter(const CBlockIndex* pindexPrev, const Consensus::Params& consensus)
{
    const int nHeight = pindexPrev == nullptr ? 0 : pindexPrev->nHeight + 1;
    return nHeight >= consensus.nSegwitHeight;
}

bool IsMwebActiveAfter(const CBlockIndex* pindexPrev, const Consensus::Params& consensus)
{
    LOCK(g_chain_mutex);
    return g_deployment_cache.State(pindexPrev, consensus, Consensus::DEPLOYMENT_MWEB) == ThresholdState::ACTIVE;
}

int WitnessCommitmentIndex(const CBlock& block)
{
    int commitpos = NO_WITNESS_COMMITMENT;
    if (block.vtx.empty()) return commitpos;
    const auto& vout = block.vtx[0]->vout;
    for (size_t o = 0; o < vout.size(); o++) {
        const CScript& script = vout[o].scriptPubKey;
        if (script.size() >= MINIMUM_WITNESS_COMMITMENT &&
            std::equal(std::begin(WITNESS_COMMITMENT_HEADER), std::end(WITNESS_COMMITMENT_HEADER), script.begin())) {
            commitpos = static_cast<int>(o);
        }
    }
    return commitpos;
}
