// Stand-in block assembler: coinbase-only templates, no package selection and
// no HogEx. Replaced by the full assembler.
#include <miner.h>

#include <blockchecks.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <pow.h>
#include <script/script.h>
#include <sync.h>
#include <timedata.h>
#include <tinyformat.h>
#include <validation.h>

#include <algorithm>
#include <stdexcept>

std::optional<uint64_t> g_last_template_txs;
std::optional<uint64_t> g_last_template_weight;
std::optional<uint64_t> g_last_template_mweb_weight;

BlockAssembler::BlockAssembler(const CTxMemPool& mempool, const CChainParams& params)
    : m_mempool(mempool), m_chainparams(params) {}

int64_t RefreshBlockTime(CBlockHeader* block, const Consensus::Params& consensus, const CBlockIndex* pindexPrev)
{
    const int64_t old_time = block->nTime;
    const int64_t new_time = std::max(pindexPrev->GetMedianTimePast() + 1, NetworkAdjustedTime());
    if (old_time < new_time) block->nTime = static_cast<uint32_t>(new_time);
    if (consensus.fAllowMinDifficulty) block->nBits = GetNextWorkRequired(pindexPrev, block, consensus);
    return new_time - old_time;
}

std::unique_ptr<CBlockTemplate> BlockAssembler::CreateNewBlock(const CScript& script_pub_key)
{
    auto tmpl = std::make_unique<CBlockTemplate>();
    CBlock& block = tmpl->block;
    const Consensus::Params& consensus = m_chainparams.GetConsensus();

    LOCK(g_chain_mutex);
    CBlockIndex* tip = ChainActive().Tip();
    const int height = tip->nHeight + 1;
    block.nVersion = BlockVersionFor(tip, consensus);
    block.nTime = static_cast<uint32_t>(NetworkAdjustedTime());

    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    coinbase.vin[0].scriptSig = CScript() << height << OP_0;
    coinbase.vout.resize(1);
    coinbase.vout[0].scriptPubKey = script_pub_key;
    coinbase.vout[0].nValue = BlockSubsidyAt(height, consensus);
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    tmpl->txFees.push_back(0);
    tmpl->txSigOpCosts.push_back(0);
    tmpl->coinbaseCommitment = MakeCoinbaseWitnessCommitment(block, tip, consensus);

    g_last_template_txs = 0;
    g_last_template_weight = 4000;
    g_last_template_mweb_weight = 0;

    block.hashPrevBlock = tip->GetBlockHash();
    RefreshBlockTime(&block, consensus, tip);
    block.nBits = GetNextWorkRequired(tip, &block, consensus);
    block.nNonce = 0;

    BlockValidationState state;
    if (!TestBlockValidity(state, m_chainparams, block, tip, false, false)) {
        throw std::runtime_error(strprintf("%s: TestBlockValidity failed: %s", __func__, state.ToString()));
    }
    return tmpl;
}

void IncrementExtraNonce(CBlock* block, const CBlockIndex* pindexPrev, unsigned int& extra_nonce)
{
    static uint256 hash_prev_block;
    if (hash_prev_block != block->hashPrevBlock) {
        extra_nonce = 0;
        hash_prev_block = block->hashPrevBlock;
    }
    ++extra_nonce;
    const int height = pindexPrev->nHeight + 1;
    CMutableTransaction coinbase(*block->vtx[0]);
    coinbase.vin[0].scriptSig = CScript() << height << CScriptNum(extra_nonce);
    assert(coinbase.vin[0].scriptSig.size() <= 100);
    block->vtx[0] = MakeTransactionRef(std::move(coinbase));
    block->hashMerkleRoot = TxMerkleRootOfBlock(*block);
}

void RebuildCoinbaseCommitment(CBlock& block)
{
    CMutableTransaction coinbase(*block.vtx[0]);
    const int index = WitnessCommitmentIndex(block);
    if (index >= 0) coinbase.vout.erase(coinbase.vout.begin() + index);
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    const CBlockIndex* prev;
    {
        LOCK(g_chain_mutex);
        prev = FindBlockIndex(block.hashPrevBlock);
    }
    MakeCoinbaseWitnessCommitment(block, prev, Params().GetConsensus());
    block.hashMerkleRoot = TxMerkleRootOfBlock(block);
}
