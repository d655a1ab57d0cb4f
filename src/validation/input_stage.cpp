#include <validation_inputs.h>

#include <chain.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <crypto/sha256.h>
#include <cuckoocache.h>
#include <logging.h>
#include <mw/node/CoinsView.h>
#include <random.h>
#include <script/sigcache.h>
#include <sync.h>
#include <timedata.h>
#include <tinyformat.h>
#include <undo.h>
#include <util/check.h>
#include <util/system.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Callers hold the main chain lock; this lock of its own keeps the table and
// its salt consistent for any caller and is never contended under it.
Mutex g_script_cache_mutex;
//! Salted with one random value written twice (one full SHA-256 block).
CDigestSHA256 g_script_cache_hasher GUARDED_BY(g_script_cache_mutex);
//! Entry: every input script of this witness hash passed under these flags.
SignatureCacheTable g_script_execution_cache GUARDED_BY(g_script_cache_mutex);

uint256 ScriptCacheKey(const CTransaction& tx, uint32_t flags) EXCLUSIVE_LOCKS_REQUIRED(g_script_cache_mutex)
{
    unsigned char flag_bytes[4];
    for (int i = 0; i < 4; ++i) flag_bytes[i] = static_cast<unsigned char>(flags >> (8 * i));
    uint256 key;
    CDigestSHA256(g_script_cache_hasher).Write(tx.GetWitnessTxid().begin(), 32).Write(flag_bytes, sizeof(flag_bytes)).Finish(key.begin());
    return key;
}

} // namespace

bool CScriptCheck::operator()()
{
    Assert(m_tx != nullptr && m_txdata != nullptr);
    m_txdata->FinishInit(*m_tx);
    const CTxIn& txin = m_tx->vin[m_input_index];
    const CTxOut& spent = m_txdata->m_spent_outputs[m_input_index];
    const CachingTransactionSignatureChecker checker(m_tx, m_input_index, spent.nValue, m_store_in_sig_cache, *m_txdata);
    return VerifyScript(txin.scriptSig, spent.scriptPubKey, &txin.scriptWitness, m_flags, checker, &m_error);
}

void CScriptCheck::swap(CScriptCheck& other) noexcept
{
    std::swap(*this, other);
}

uint32_t InitScriptCheckCacheWithSize(int64_t max_size_mib)
{
    LOCK(g_script_cache_mutex);
    const uint256 nonce = RandomHash256();
    g_script_cache_hasher.Reset().Write(nonce.begin(), 32).Write(nonce.begin(), 32);
    SignatureCacheTable* const table = &g_script_execution_cache;
    return SizeCacheFromOption(max_size_mib, "script execution cache", [table](uint32_t requested) { return table->Setup(requested); });
}

void InitScriptCheckCache()
{
    InitScriptCheckCacheWithSize(g_option_manager.ReadIntOption("-maxsigcachesize", DEFAULT_MAX_SIG_CACHE_SIZE));
}

bool CheckTxFinalAtTip(const CIndexChain& active_chain, const CTransaction& tx, int flags)
{
    const CBlockIndex* tip = Assert(active_chain.Tip());
    flags = std::max(flags, 0);
    // The transaction would enter the block after the tip.
    const int block_height = active_chain.Height() + 1;
    const int64_t block_time = (flags & LOCKTIME_MEDIAN_TIME_PAST) ? tip->GetMedianTimePast() : NetworkAdjustedTime();
    return IsTxFinalAt(tx, block_height, block_time);
}

bool TestLockPointValidity(const CIndexChain& active_chain, const LockPoints& lp)
{
    // Without an input block the points depend on no chain position.
    if (lp.maxInputBlockEntry == nullptr) return true;
    return active_chain.Contains(lp.maxInputBlockEntry);
}

bool CheckSequenceLocks(CBlockIndex* tip, const CCoinsView& coins_view, const CTransaction& tx, int flags,
                        LockPoints* lp, bool use_existing_lock_points)
{
    Assert(tip != nullptr);

    // The block the transaction would enter: only its parent and height are read.
    CBlockIndex index;
    index.pprev = tip;
    index.nHeight = tip->nHeight + 1;

    std::pair<int, int64_t> lock_pair;
    if (use_existing_lock_points) {
        Assert(lp);
        lock_pair = {lp->heightLock, lp->timeLock};
    } else {
        std::vector<int> prev_heights(tx.vin.size());
        for (size_t i = 0; i < tx.vin.size(); ++i) {
            Coin coin;
            if (!coins_view.ReadCoin(tx.vin[i].prevout, coin) || coin.IsSpent()) {
                LogFormatted("ERROR: %s: Missing input\n", "CheckSequenceLocks");
                return false;
            }
            // An unconfirmed output is taken to confirm in the next block.
            prev_heights[i] = coin.nHeight == MEMPOOL_HEIGHT ? index.nHeight : static_cast<int>(coin.nHeight);
        }
        lock_pair = CalculateSequenceLocks(tx, flags, prev_heights, index);
        if (lp) {
            lp->heightLock = lock_pair.first;
            lp->timeLock = lock_pair.second;
            // Inputs without a relative lock now have height 0; unconfirmed
            // inputs stay at the next height and name no block.
            int max_input_height = 0;
            for (const int height : prev_heights) {
                if (height != index.nHeight) max_input_height = std::max(max_input_height, height);
            }
            lp->maxInputBlockEntry = tip->GetAncestor(max_input_height);
        }
    }
    return EvaluateSequenceLocks(index, lock_pair);
}

bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs, unsigned int flags,
                       bool cache_sig_store, bool cache_full_script_store, PrecomputedTransactionData& txdata,
                       std::vector<CScriptCheck>* pvChecks)
{
    if (tx.IsCoinBase()) return true;

    if (pvChecks) pvChecks->reserve(tx.vin.size());

    uint256 key;
    {
        LOCK(g_script_cache_mutex);
        key = ScriptCacheKey(tx, flags);
        if (g_script_execution_cache.Contains(key, !cache_full_script_store)) return true;
    }

    if (!txdata.m_spent_outputs_ready) {
        std::vector<CTxOut> spent_outputs;
        spent_outputs.reserve(tx.vin.size());
        for (const CTxIn& txin : tx.vin) {
            const Coin& coin = inputs.CoinAt(txin.prevout);
            Assert(!coin.IsSpent());
            spent_outputs.emplace_back(coin.out);
        }
        // Deferred: the digests are hashed by the threads that run the jobs.
        if (pvChecks) {
            txdata.InitDeferred(tx, std::move(spent_outputs));
        } else {
            txdata.Init(tx, std::move(spent_outputs));
        }
    }
    Assert(txdata.m_spent_outputs.size() == tx.vin.size());

    for (unsigned int i = 0; i < tx.vin.size(); ++i) {
        CScriptCheck check(tx, i, flags, cache_sig_store, txdata);
        if (pvChecks) {
            pvChecks->emplace_back(std::move(check));
            continue;
        }
        if (check()) continue;

        // Tell a policy-only failure from a consensus one by checking again
        // without the non-mandatory flags. The first run's error is reported.
        if (flags & STANDARD_NOT_MANDATORY_VERIFY_FLAGS) {
            CScriptCheck mandatory_only(tx, i, flags & ~STANDARD_NOT_MANDATORY_VERIFY_FLAGS, cache_sig_store, txdata);
            if (mandatory_only()) {
                return state.MarkInvalid(TxValidationResult::TX_NONSTANDARD,
                                         strprintf("non-mandatory-script-verify-flag (%s)", ScriptErrorText(check.GetScriptError())));
            }
        }
        return state.MarkInvalid(TxValidationResult::TX_CONSENSUS,
                                 strprintf("mandatory-script-verify-flag-failed (%s)", ScriptErrorText(check.GetScriptError())));
    }

    if (cache_full_script_store && !pvChecks) {
        LOCK(g_script_cache_mutex);
        g_script_execution_cache.Insert(key);
    }
    return true;
}

void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, CTxUndo& txundo, int nHeight)
{
    if (!tx.IsCoinBase()) {
        txundo.vprevout.reserve(tx.vin.size());
        for (const CTxIn& txin : tx.vin) {
            txundo.vprevout.emplace_back();
            const bool is_spent = inputs.SpendOutput(txin.prevout, &txundo.vprevout.back());
            Assert(is_spent);
        }
    }
    AddTxOutputsToCache(inputs, tx, nHeight);
    if (tx.HasMWEBTransaction()) {
        // Hold the layer for the call.
        const std::shared_ptr<mw::CoinsViewCache> mweb_view = inputs.GetMWEBCacheView();
        Assert(mweb_view != nullptr);
        mweb_view->ApplyUnconfirmedTx(tx.mweb_transaction);
    }
}

void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, int nHeight)
{
    CTxUndo txundo;
    UpdateCoins(tx, inputs, txundo, nHeight);
}
