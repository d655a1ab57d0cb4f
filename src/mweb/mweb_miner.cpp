/*
 * Builds the extension block of a block template and the HogEx that closes it. PrepareBuilder
 * resets the state, AddMWEBTransaction collects peg-ins, peg-outs and amounts for one mempool
 * entry at a time, and AddHogExTransaction turns the collected lists and totals into the final
 * transaction. They must run in that order, since the members carry everything from one step to
 * the next.
 */
#include <mweb/mweb_miner.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <logging.h>
#include <mw/models/tx/KernelList.h>
#include <mw/node/CoinsView.h>
#include <node/blockstorage.h>
#include <node/blocktemplate.h>
#include <primitives/block.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <validation.h>

#include <set>
#include <stdexcept>
#include <utility>

namespace MWEB {

namespace {

/** OP_8 followed by a push of the 32-byte extension block header hash. */
CScript HogAddressScript(const mw::Hash& mweb_hash)
{
    return CScript() << OP_8 << std::vector<unsigned char>(mweb_hash.vec().begin(), mweb_hash.vec().end());
}

} // namespace

void Miner::PrepareBuilder(CChainState& chainstate, int height)
{
    AssertLockHeld(g_chain_mutex);
    const std::shared_ptr<mw::CoinsViewCache> tip_view = chainstate.CoinsTip().GetMWEBCacheView();
    // The builder gets a cache layered over the tip's view, not the tip's view itself.
    auto cache = std::make_shared<mw::CoinsViewCache>(tip_view);
    m_builder = std::make_shared<mw::BlockBuilder>(height, cache);
    // Without this reset, peg-ins and amounts collected for an earlier template would end up in
    // the next HogEx.
    m_mweb_amount_change = 0;
    m_mweb_fees = 0;
    m_mweb_sigops = 0;
    m_hogex_inputs.clear();
    m_hogex_outputs.clear();
}

bool Miner::AddMWEBTransaction(CTxMemPool::txiter it)
{
    const CTransaction& tx = it->GetTx();
    // The entry must carry an MWEB part, as the pointer is dereferenced untested.
    const mw::Transaction::CPtr& mweb_tx = tx.mweb_transaction;
    const std::vector<Kernel>& kernels = mweb_tx->GetKernels();

    // The transaction's peg-in outputs must be exactly the kernels' peg-ins.
    const std::vector<PegInCoin> pegins = CollectKernelPegIns(kernels);
    // A multiset, so that equal pairs are matched one for one; erasing by iterator removes a
    // single copy.
    std::multiset<std::pair<CAmount, mw::Hash>> expected;
    for (const PegInCoin& pegin : pegins) expected.emplace(pegin.GetAmount(), pegin.GetKernelID());
    for (const CTxOut& out : tx.vout) {
        mw::Hash kernel_id;
        if (!ScriptIsPegIn(out.scriptPubKey, &kernel_id)) continue;
        const auto found = expected.find({out.nValue, kernel_id});
        if (found == expected.end()) {
            LogFormatted("Peg-in Mismatch\n");
            return false;
        }
        expected.erase(found);
    }
    if (!expected.empty()) {
        LogFormatted("Peg-in Mismatch\n");
        return false;
    }

    // Inputs and outputs gather in locals first; the members change only after the builder has
    // accepted the transaction, so a refusal leaves no partial entry.
    std::vector<CTxIn> inputs;
    CAmount pegin_total = 0;
    for (uint32_t n = 0; n < tx.vout.size(); ++n) {
        if (!ScriptIsPegIn(tx.vout[n].scriptPubKey)) continue;
        inputs.emplace_back(COutPoint(tx.GetHash(), n));
        pegin_total += tx.vout[n].nValue;
        if (pegin_total > MAX_MONEY) {
            LogFormatted("Invalid total peg-in amount\n");
            return false;
        }
    }

    std::vector<CTxOut> outputs;
    CAmount pegout_total = 0;
    for (const PegOutCoin& pegout : CollectKernelPegOuts(kernels)) {
        outputs.emplace_back(pegout.GetAmount(), pegout.GetScriptPubKey());
        pegout_total += pegout.GetAmount();
        if (pegout_total > MAX_MONEY) {
            LogFormatted("Invalid total peg-out amount\n");
            return false;
        }
    }

    const CAmount fee = SumKernelFees(kernels);
    if (!MoneyRange(fee)) {
        LogFormatted("Invalid MWEB fee amount\n");
        return false;
    }

    if (!m_builder->AddTransaction(mweb_tx, pegins)) {
        LogFormatted("Failed to add MWEB transaction\n");
        return false;
    }

    m_hogex_inputs.insert(m_hogex_inputs.end(), inputs.begin(), inputs.end());
    m_hogex_outputs.insert(m_hogex_outputs.end(), outputs.begin(), outputs.end());
    // Peg-ins of 100, peg-outs of 30 and a fee of 2 raise the MWEB amount by 68.
    m_mweb_amount_change += pegin_total - pegout_total - fee;
    if (tx.IsPureMWEB()) {
        m_mweb_fees += fee;
        m_mweb_sigops += it->GetSigOpCost();
    }
    return true;
}

void Miner::AddHogExTransaction(const CBlockIndex* pIndexPrev, CBlock* pblock, CBlockTemplate* pblocktemplate)
{
    AssertLockHeld(g_chain_mutex);
    CMutableTransaction hogex;
    hogex.is_hogex = true;

    CBlock prev_block;
    if (!ReadBlockFromDisk(prev_block, pIndexPrev, Params().GetConsensus())) {
        throw std::runtime_error(strprintf("%s: failed to read block %s from disk", __func__, pIndexPrev->GetBlockHash().ToHexText()));
    }
    CAmount previous_amount = 0;
    // The size test keeps a lone coinbase from being taken for a HogEx. With no previous HogEx the
    // amount starts at 0 and the peg-ins come first.
    if (prev_block.vtx.size() > 1 && prev_block.vtx.back()->IsHogExTransaction()) {
        const CTransactionRef& prev_hogex = prev_block.vtx.back();
        previous_amount = prev_hogex->vout.at(0).nValue;
        hogex.vin.emplace_back(COutPoint(prev_hogex->GetHash(), 0));
    }
    hogex.vin.insert(hogex.vin.end(), m_hogex_inputs.begin(), m_hogex_inputs.end());

    // Built before output 0 is made, because that output's script holds the finished block's hash.
    const std::shared_ptr<mw::Block> mweb_block = m_builder->BuildBlock();

    // A previous amount of 500 and a change of 68 give 568.
    hogex.vout.emplace_back(previous_amount + m_mweb_amount_change, HogAddressScript(mweb_block->GetHash()));
    hogex.vout.insert(hogex.vout.end(), m_hogex_outputs.begin(), m_hogex_outputs.end());

    // The HogEx must be the block's last transaction, so the others have to be in place by now.
    pblock->vtx.push_back(MakeTransactionRef(std::move(hogex)));
    pblock->mweb_extension = mweb_block;
    pblocktemplate->txFees.push_back(m_mweb_fees);
    pblocktemplate->txSigOpCosts.push_back(m_mweb_sigops);
}

} // namespace MWEB
