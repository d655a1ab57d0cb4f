/*
 * Bumps a wallet transaction in three separate calls: create an unsigned replacement, sign it,
 * commit it. Creation turns the original's outputs back into recipients and a change address,
 * settles a higher fee rate and has the wallet assemble a transaction that spends the original
 * inputs again. Each of these calls takes the wallet lock for itself, so the state can change
 * between them, and committing therefore repeats the preconditions that creation has already
 * tested. Failures come back as a result code plus a message appended to the caller's errors list,
 * and that list also decides whether a commit may go ahead.
 */
#include <wallet/feebumper.h>

#include <interfaces/chain.h>
#include <mw/models/tx/TransactionChecks.h>
#include <policy/policy.h>
#include <script/standard.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/rbf.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/txassembler.h>
#include <wallet/wallet_create.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <optional>
#include <string>

namespace wallet {

namespace {

//! The wallet's own floor on the rate increase of a replacement.
const CFeeRate WALLET_INCREMENTAL_RELAY_FEE{5000};

// Uses the same text for both halves of the pair, so these messages read alike in every language.
bilingual_str Untranslated(const std::string& text) { return bilingual_str{text, text}; }

// Ownership filter for both the input check and the old fee. A legacy wallet with private keys
// disabled counts its coins as watch-only; with the spendable filter its inputs would not match.
isminetype BumpFilter(const CWallet& wallet)
{
    return wallet.FindLegacyScriptPubKeyMan() && wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) ? OWN_WATCH_ONLY
                                                                                                          : OWN_SPENDABLE;
}

// The larger of the node's increment and the wallet's own floor: a node rate of 1000 yields 5000,
// a node rate of 8000 stays 8000.
CFeeRate IncrementalRate(CWallet& wallet)
{
    const CFeeRate node = wallet.chain().incrementalRelayFee();
    return node.GetFeePerK() > WALLET_INCREMENTAL_RELAY_FEE.GetFeePerK() ? node : WALLET_INCREMENTAL_RELAY_FEE;
}

// Peg-ins are looked for among the outputs and again in the kernels, while peg-outs show up only
// in the kernels, so neither scan can be dropped.
bool MovesPegs(const CTransaction& tx)
{
    for (const CTxOutput& output : tx.GetAllOutputs()) {
        if (OutputIsPegIn(output)) return true;
    }
    if (tx.HasMWEBTransaction()) {
        for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) {
            if (kernel.HasPegOut() || kernel.HasPegIn()) return true;
        }
    }
    return false;
}

/** The caller's rate checked against the mempool floor, the old rate plus the increment, the required fee and -maxtxfee. */
FeeBumpResult CheckCallerFeeRate(CWallet& wallet, const CWalletTx& wtx, const CFeeRate& rate, CAmount old_fee,
                                 uint64_t mweb_weight, std::vector<bilingual_str>& errors)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // A negative size means the signed size could not be estimated. It must be rejected before the
    // cast below, which would turn it into a huge unsigned number.
    const int64_t max_size = CalculateMaximumSignedTxSize(*wtx.tx, wallet, false);
    if (max_size < 0) {
        errors.push_back(Untranslated("Unable to estimate the size of the original transaction"));
        return FeeBumpResult::WalletError;
    }
    const uint64_t size = static_cast<uint64_t>(max_size);

    const CFeeRate floor = wallet.chain().mempoolFloorFee();
    if (rate.GetFeePerK() < floor.GetFeePerK()) {
        errors.push_back(Untranslated(strprintf("New fee rate (%s) is lower than the minimum fee rate (%s) to get into the mempool -- ",
                                                FormatCoinAmount(rate.GetFeePerK()), FormatCoinAmount(floor.GetFeePerK()))));
        return FeeBumpResult::WalletError;
    }

    const CAmount new_total = rate.GetCombinedFee(size, mweb_weight);
    // The old fee is converted to a rate at the original's actual size and then charged on the
    // estimated maximum size, so old and new totals are compared over the same size. Without MWEB
    // weight: 2000 paid for 200 vbytes is 10000 per 1000; at a maximum of 220 vbytes the old part
    // is 2200, an increment rate of 5000 adds 1100, and the new total must reach 3300.
    const CFeeRate old_rate(old_fee, VirtualTxSize(*wtx.tx, 0, 0), mweb_weight);
    const CAmount old_part = old_rate.GetCombinedFee(size, mweb_weight);
    const CAmount increment = IncrementalRate(wallet).GetFee(size);
    const CAmount least = old_part + increment;
    if (new_total < least) {
        errors.push_back(Untranslated(strprintf("Insufficient total fee %s, must be at least %s (oldFee %s + incrementalFee %s)",
                                                FormatCoinAmount(new_total), FormatCoinAmount(least),
                                                FormatCoinAmount(old_part), FormatCoinAmount(increment))));
        return FeeBumpResult::InvalidParameter;
    }

    const CAmount required = WalletRequiredFee(wallet, static_cast<uint32_t>(size), mweb_weight);
    if (new_total < required) {
        errors.push_back(Untranslated(strprintf("Insufficient total fee (cannot be less than required fee %s)", FormatCoinAmount(required))));
        return FeeBumpResult::InvalidParameter;
    }

    // The cap applies to the total at the estimated maximum size, not to the rate; a total exactly
    // equal to the cap passes.
    if (new_total > wallet.m_max_tx_fee) {
        errors.push_back(Untranslated(strprintf("Specified or calculated fee %s is too high (cannot be higher than -maxtxfee %s)",
                                                FormatCoinAmount(new_total), FormatCoinAmount(wallet.m_max_tx_fee))));
        return FeeBumpResult::WalletError;
    }
    return FeeBumpResult::Ok;
}

} // namespace

// Tests run in a fixed order and stop at the first failure, so at most one message is added per
// call. Nothing is cleared here: messages already in errors stay.
FeeBumpResult CheckFeeBumpPreconditions(const CWallet& wallet, const CWalletTx& wtx, std::vector<bilingual_str>& errors)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    // A replacement removes the outputs that descendants spend, which would invalidate them. The
    // wallet's own records are asked first, then the mempool, which may also hold children from
    // others.
    if (wallet.HasSpendingWalletTx(wtx.GetHash())) {
        errors.push_back(Untranslated("Transaction has descendants in the wallet"));
        return FeeBumpResult::InvalidParameter;
    }
    if (wallet.chain().txHasMempoolChildren(wtx.GetHash())) {
        errors.push_back(Untranslated("Transaction has descendants in the mempool"));
        return FeeBumpResult::InvalidParameter;
    }
    // Only depth 0, unconfirmed and without a mined conflict, may pass; both positive and negative
    // depths are refused.
    if (wtx.GetDepthInMainChain() != 0) {
        errors.push_back(Untranslated("Transaction has been mined, or is conflicted with a mined transaction"));
        return FeeBumpResult::WalletError;
    }
    if (!TxSignalsReplaceability(*wtx.tx)) {
        errors.push_back(Untranslated("Transaction is not BIP 125 replaceable"));
        return FeeBumpResult::WalletError;
    }
    // A transaction is bumped once; the entry's value names its replacement and goes into the
    // message.
    const auto replaced = wtx.mapValue.find("replaced_by_txid");
    if (replaced != wtx.mapValue.end()) {
        errors.push_back(Untranslated(strprintf("Cannot bump transaction %s which was already bumped by transaction %s",
                                                wtx.GetHash().ToHexText(), replaced->second)));
        return FeeBumpResult::WalletError;
    }
    // The old fee is later computed as debit minus outputs under this same filter. A foreign input
    // would be missing from the debit and make that fee too low.
    if (!wallet.AllInputsOwned(*wtx.tx, BumpFilter(wallet))) {
        errors.push_back(Untranslated("Transaction contains inputs that don't belong to this wallet"));
        return FeeBumpResult::WalletError;
    }
    return FeeBumpResult::Ok;
}

// A yes or no answer from the shared preconditions, with the messages thrown away; an unknown txid
// gives false. The peg and fee rate tests belong to CreateFeeBumpTransaction and are not run here.
bool CanBumpTransactionFee(const CWallet& wallet, const uint256& txid)
{
    LOCK(wallet.m_wallet_mutex);
    const auto it = wallet.mapWallet.find(txid);
    if (it == wallet.mapWallet.end()) return false;
    std::vector<bilingual_str> errors;
    return CheckFeeBumpPreconditions(wallet, it->second, errors) == FeeBumpResult::Ok;
}

FeeBumpResult CreateFeeBumpTransaction(CWallet& wallet, const uint256& txid, const CoinSelectionControl& coin_control,
                                       std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                                       CMutableTransaction& mtx)
{
    // Works on a copy: change address, rate and inputs are filled in below, while the caller's
    // original still tells whether a rate was asked for.
    CoinSelectionControl new_coin_control(coin_control);
    LOCK(wallet.m_wallet_mutex);
    errors.clear();

    const auto it = wallet.mapWallet.find(txid);
    if (it == wallet.mapWallet.end()) {
        errors.push_back(Untranslated("Invalid or non-wallet transaction id"));
        return FeeBumpResult::InvalidAddressOrKey;
    }
    const CWalletTx& wtx = it->second;
    const FeeBumpResult checked = CheckFeeBumpPreconditions(wallet, wtx, errors);
    if (checked != FeeBumpResult::Ok) return checked;

    // A peg-in or peg-out moves coins across the extension boundary: the
    // replacement would not carry that over.
    if (MovesPegs(*wtx.tx)) {
        errors.push_back(Untranslated("Transaction moves coins into or out of MWEB and cannot be bumped"));
        return FeeBumpResult::WalletError;
    }

    std::vector<CTxOutput> outputs = wtx.tx->GetAllOutputs();
    if (wtx.m_mweb_info && wtx.m_mweb_info->coin) outputs.emplace_back(wtx.m_mweb_info->coin->output_id);
    std::vector<CRecipient> recipients;
    for (const CTxOutput& output : outputs) {
        CTxDestination dest;
        if (!wallet.DestinationOfOutput(output, dest)) {
            errors.push_back(Untranslated("Unable to find the destination of an output of the original transaction"));
            return FeeBumpResult::InvalidAddressOrKey;
        }
        // A change output hands on only its address. Its amount is left out, so that change can be
        // worked out afresh and absorb the higher fee, while recipients keep their recorded
        // amounts.
        if (wallet.IsChangeOutput(output)) {
            new_coin_control.change_dest = dest;
        } else {
            recipients.push_back(CRecipient{DestinationAddr(dest), wallet.OutputAmount(output), false});
        }
    }

    // Inputs minus outputs: a debit of 100000 against outputs of 98000 gives an old fee of 2000.
    // It is written before the rate checks, so the caller sees it even when a later step fails.
    old_fee = wtx.GetCachedAmount(CWalletTx::AmountKind::Debit, BumpFilter(wallet), false) - wtx.tx->GetValueOut();
    const uint64_t mweb_weight = wtx.tx->HasMWEBTransaction() ? MwebWeight(wtx.tx->mweb_transaction->GetBody()) : 0;

    if (coin_control.fee_rate) {
        const FeeBumpResult rate_checked = CheckCallerFeeRate(wallet, wtx, *coin_control.fee_rate, old_fee, mweb_weight, errors);
        if (rate_checked != FeeBumpResult::Ok) return rate_checked;
    } else {
        // With no rate from the caller, the old rate is raised by the increment plus 1, so the
        // result lies strictly above their sum: 10000 with an increment of 5000 becomes 15001. The
        // wallet's normal minimum rate replaces it when higher.
        const CFeeRate old_rate(old_fee, VirtualTxSize(*wtx.tx, 0, 0), mweb_weight);
        const CFeeRate bumped(old_rate.GetFeePerK() + 1 + IncrementalRate(wallet).GetFeePerK());
        const CFeeRate minimum = WalletMinimumFeeRate(wallet, new_coin_control, nullptr);
        new_coin_control.fee_rate = minimum.GetFeePerK() > bumped.GetFeePerK() ? minimum : bumped;
    }

    // Selecting the original inputs makes the new transaction conflict with the old one, which is
    // what makes it a replacement. Other coins may join to cover the fee, but at a depth of at
    // least 1, because BIP 125 does not let a replacement add unconfirmed inputs.
    for (const CTxInput& input : wtx.tx->GetAllInputs()) new_coin_control.Select(input.GetIndex());
    new_coin_control.allow_other_inputs = true;
    new_coin_control.min_depth = 1;

    bilingual_str error;
    CTransactionRef new_tx;
    int change_position = -1;
    FeeEstimateCalc fee_calc;
    if (!wallet.AssembleTransaction(recipients, new_tx, new_fee, change_position, error, new_coin_control, fee_calc, false)) {
        errors.push_back(Untranslated("Unable to create transaction.") + Untranslated(" ") + error);
        return FeeBumpResult::WalletError;
    }
    mtx = CMutableTransaction(*new_tx);

    // Without replaceability, sequences that signal BIP 125 are raised to the lowest value that
    // does not: 0xfffffffd becomes 0xfffffffe. That value still keeps the lock time in force, and
    // an input already at the final value is left alone. This has to happen before signing, since
    // signatures commit to the sequence.
    if (!coin_control.signal_rbf.value_or(wallet.m_signal_replaceable)) {
        for (CTxIn& txin : mtx.vin) {
            if (txin.nSequence < CTxIn::SEQUENCE_FINAL - 1) txin.nSequence = CTxIn::SEQUENCE_FINAL - 1;
        }
    }
    return FeeBumpResult::Ok;
}

// Signs mtx in place; call it after creation and before CommitFeeBump, which takes the transaction
// as it is given.
bool SignFeeBumpTransaction(CWallet& wallet, CMutableTransaction& mtx)
{
    LOCK(wallet.m_wallet_mutex);
    return wallet.SignWithWalletCoins(mtx);
}

FeeBumpResult CommitFeeBump(CWallet& wallet, const uint256& txid, CMutableTransaction&& mtx,
                            std::vector<bilingual_str>& errors, uint256& bumped_txid)
{
    LOCK(wallet.m_wallet_mutex);
    // Messages left over from an earlier step block the commit, so a caller passing the same list
    // through all steps cannot commit after a failure.
    if (!errors.empty()) return FeeBumpResult::MiscError;
    const auto it = txid.IsNull() ? wallet.mapWallet.end() : wallet.mapWallet.find(txid);
    if (it == wallet.mapWallet.end()) {
        errors.push_back(Untranslated("Invalid or non-wallet transaction id"));
        return FeeBumpResult::MiscError;
    }
    const CWalletTx& old_wtx = it->second;
    const FeeBumpResult checked = CheckFeeBumpPreconditions(wallet, old_wtx, errors);
    if (checked != FeeBumpResult::Ok) return checked;

    // The caller's mtx is consumed only from here on; the refusals above leave it intact.
    const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
    // A record cannot be filed twice: a "replacement" the wallet already holds is refused.
    if (wallet.mapWallet.count(tx->GetHash())) {
        errors.push_back(Untranslated("The replacement transaction is already in the wallet"));
        return FeeBumpResult::MiscError;
    }
    // The replacement inherits the old record's metadata and order form. Assigning the link
    // overwrites an inherited one: if B replaced A and C now replaces B, C names B, not A.
    mapValue_t map_value = old_wtx.mapValue;
    map_value["replaces_txid"] = old_wtx.GetHash().ToHexText();
    const std::vector<std::pair<std::string, std::string>> order_form = old_wtx.vOrderForm;
    const uint256 old_id = old_wtx.GetHash();

    try {
        wallet.CommitTransaction(tx, std::move(map_value), order_form);
    } catch (const WalletWriteError& e) {
        // The detail goes to the log and the caller gets a general message; bumped_txid stays
        // unwritten.
        wallet.WalletLogPrintf("%s\n", e.what());
        errors.push_back(TranslateText(WALLET_WRITE_FAILED));
        return FeeBumpResult::WalletError;
    }
    bumped_txid = tx->GetHash();
    // By now the replacement is committed, so failing to mark the original only adds a message and
    // the result is still Ok. Callers should read errors on success too.
    if (!wallet.MarkReplaced(old_id, bumped_txid)) {
        errors.push_back(Untranslated("Created new bumpfee transaction but could not mark the original transaction as replaced"));
    }
    return FeeBumpResult::Ok;
}

} // namespace wallet
