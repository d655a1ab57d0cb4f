// Checks of a transaction against the chain it would join: finality and
// relative lock times for the next block, input scripts (at once or as
// deferred jobs) with the script execution cache, and spending its inputs in
// a coins view.
#ifndef VORN_VALIDATION_INPUTS_H
#define VORN_VALIDATION_INPUTS_H

#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script_error.h>

#include <cstdint>
#include <vector>

class CBlockIndex;
class CCoinsView;
class CCoinsViewCache;
class CIndexChain;
class CTxUndo;
class TxValidationState;

/** Script flags whose failure alone only makes a transaction non-standard: the
 *  standard set without P2SH, its one mandatory bit. */
static constexpr uint32_t STANDARD_NOT_MANDATORY_VERIFY_FLAGS = STANDARD_VERIFY_FLAG_SET & ~uint32_t{SCRIPT_VERIFY_P2SH};

/** Cached relative lock-time limits of a transaction (kept per mempool entry). */
struct LockPoints {
    //! Greatest block height at which the transaction is still locked (-1: none).
    int heightLock{-1};
    //! Greatest median time past at which it is still locked (-1: none).
    int64_t timeLock{-1};
    //! Highest block holding an input with a relative lock; the points hold
    //! only while this entry is on the active chain.
    CBlockIndex* maxInputBlockEntry{nullptr};
};

/** One input's deferred script verification. The spent output comes from
 *  the transaction's precomputed data; digests left there by InitDeferred
 *  are computed by the first check that runs. Moved, never copied. */
class CScriptCheck
{
private:
    const CTransaction* m_tx{nullptr};
    PrecomputedTransactionData* m_txdata{nullptr};
    unsigned int m_input_index{0};
    unsigned int m_flags{0};
    bool m_store_in_sig_cache{false};
    ScriptError m_error{SCRIPT_ERR_UNKNOWN};

public:
    CScriptCheck() = default;
    // REQUIRES: txdata holds the spent outputs of tx and outlives the check.
    CScriptCheck(const CTransaction& tx, unsigned int input_index, unsigned int flags, bool store_in_sig_cache,
                 PrecomputedTransactionData& txdata)
        : m_tx(&tx), m_txdata(&txdata), m_input_index(input_index), m_flags(flags), m_store_in_sig_cache(store_in_sig_cache) {}

    CScriptCheck(const CScriptCheck&) = delete;
    CScriptCheck& operator=(const CScriptCheck&) = delete;
    CScriptCheck(CScriptCheck&&) = default;
    CScriptCheck& operator=(CScriptCheck&&) = default;

    /** Verifies the input; a failure is kept in GetScriptError(). */
    // REQUIRES: built with a transaction and its precomputed data.
    bool operator()();

    void swap(CScriptCheck& other) noexcept;

    ScriptError GetScriptError() const { return m_error; }
};

/** Salts and sizes the script execution cache from -maxsigcachesize. */
void InitScriptCheckCache();
/** Salts and sizes the script execution cache for a -maxsigcachesize value (MiB); returns the slot count. */
uint32_t InitScriptCheckCacheWithSize(int64_t max_size_mib);

/**
 * Whether the transaction is final in the block after the active chain's tip:
 * the time is the tip's median time past with LOCKTIME_MEDIAN_TIME_PAST in the
 * flags, the network-adjusted time otherwise (negative flags count as 0).
 */
// REQUIRES: active_chain has a tip.
bool CheckTxFinalAtTip(const CIndexChain& active_chain, const CTransaction& tx, int flags);

/** Lock points stay valid while their highest input block is on the active chain. */
bool TestLockPointValidity(const CIndexChain& active_chain, const LockPoints& lp);

/**
 * Whether the transaction's relative lock times (BIP68) allow it in the block
 * after tip. Coins come from coins_view (the pool-aware view of the caller);
 * one reported at MEMPOOL_HEIGHT is taken to confirm in that next block.
 * Unless use_existing_lock_points, the computed limits are stored in lp when
 * given; with it, the limits are taken from lp.
 */
// REQUIRES: tip is set; lp is set when use_existing_lock_points.
bool CheckSequenceLocks(CBlockIndex* tip, const CCoinsView& coins_view, const CTransaction& tx, int flags,
                        LockPoints* lp = nullptr, bool use_existing_lock_points = false);

/**
 * Verifies every input script of tx under flags. A transaction found in the
 * script execution cache passes at once (without cache_full_script_store the
 * hit consumes the entry). With pvChecks, one job per input is appended
 * instead of running them and nothing enters the cache; otherwise a pass
 * under cache_full_script_store is cached. A failure is marked in state as
 * TX_NONSTANDARD when only non-mandatory flags reject it, else TX_CONSENSUS.
 * txdata gets the spent outputs when it does not hold them yet; with
 * pvChecks its digests are then left to the first job that runs, so it must
 * outlive the jobs and is read by nothing else before they have run.
 */
// REQUIRES: every input of tx has an unspent coin in inputs.
bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs, unsigned int flags,
                       bool cache_sig_store, bool cache_full_script_store, PrecomputedTransactionData& txdata,
                       std::vector<CScriptCheck>* pvChecks = nullptr);

/**
 * Applies tx to the view at height nHeight: spends its inputs (moving the spent
 * coins into txundo, in input order, unless it is a coinbase), adds its
 * outputs, and applies its MWEB part to the view's MWEB layer as unconfirmed.
 */
// REQUIRES: the inputs are unspent in inputs; with an MWEB part, inputs has an MWEB layer.
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, CTxUndo& txundo, int nHeight);
/** As above, discarding the spent coins. */
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, int nHeight);

#endif // VORN_VALIDATION_INPUTS_H
