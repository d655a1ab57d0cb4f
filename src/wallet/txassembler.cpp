/*
 * Turns a recipient list and coin controls into a finished transaction in two stages that share
 * one InProcessTx. Planning settles the lock time, change address and fee rates, then loops over
 * coins, outputs and fee, since each depends on the others. Finishing adds the MWEB part, signs,
 * checks the result against the wallet's limits and keeps the change reservation. Order matters:
 * sizes are estimated while the transaction has no inputs yet, and signing follows the last edit
 * to it. A refusal is thrown as CreateTxError, which the Try methods turn into an empty result and
 * a message.
 */
#include <wallet/txassembler.h>

#include <consensus/tx_check.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <policy/policy.h>
#include <random.h>
#include <script/script.h>
#include <serialize.h>
#include <util/check.h>
#include <util/error.h>
#include <util/fees.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/fees.h>
#include <wallet/mweb_transact.h>
#include <wallet/wallet.h>
#include <wallet/wallet_create.h>
#include <wallet/walletdb.h>

#include <algorithm>

namespace wallet {

namespace {

//! Bytes of a transaction before its recipient outputs are counted.
constexpr size_t BASE_TX_BYTES = 11;
//! Change input size assumed when the wallet cannot estimate it.
constexpr size_t DEFAULT_CHANGE_INPUT_BYTES = 91;
//! MWEB weights of one output and of the kernel; peg-out script bytes per weight unit.
constexpr uint64_t MWEB_OUTPUT_WEIGHT = 18;
constexpr uint64_t MWEB_KERNEL_WEIGHT = 3;
constexpr uint64_t PEGOUT_BYTES_PER_WEIGHT = 42;
//! Bytes charged for a peg-in output.
constexpr int64_t PEGIN_OUTPUT_BYTES = 41;
//! Change that must remain when a missing fee is taken from it.
constexpr CAmount MIN_CHANGE_AFTER_FEE = 500000;
//! Bytes allowed for a change output added after the fee was covered.
constexpr size_t LATE_CHANGE_EXTRA_BYTES = 2;
//! Seconds after which the last processed block is too old for a height lock time.
constexpr int64_t MAX_ANTI_FEE_SNIPING_TIP_AGE = 8 * 60 * 60;
// Both values are below 0xFFFFFFFF, so nLockTime stays enforceable; of the two, only 0xFFFFFFFD
// signals replaceability under BIP 125.
constexpr uint32_t SEQUENCE_RBF = 0xFFFFFFFD;
constexpr uint32_t SEQUENCE_NO_RBF = 0xFFFFFFFE;

// Being noreturn, it can end a branch without a return value. The exception unwinds through the
// lock scopes up to a Try method or the direct caller.
[[noreturn]] void Fail(const char* message) { throw CreateTxError(TranslateText(message)); }

// Serialized size of an output: 8 bytes of amount, the script's length prefix and the script. A
// 22-byte script gives 8 + 1 + 22 = 31.
size_t OutputBytes(const CScript& script)
{
    return 8 + GetSizeOfCompactSize(script.size()) + script.size();
}

bool IsWitnessProgramScript(const CScript& script)
{
    int version;
    std::vector<unsigned char> program;
    return script.ParseWitnessProgram(version, program);
}

// The empty script is static so that the returned reference outlives the call.
const CScript& ChangeScript(const InProcessTx& new_tx)
{
    static const CScript empty;
    return new_tx.change_addr.IsMWEB() ? empty : new_tx.change_addr.GetScript();
}

} // namespace

// False during initial sync or when the block's time is more than eight hours back; exactly eight
// hours still counts as current. The block must be known to the chain, or CHECK_NONFATAL throws.
bool IsCurrentForAntiFeeSniping(interfaces::Chain& chain, const uint256& block_hash)
{
    if (chain.inInitialSync()) return false;
    int64_t block_time;
    CHECK_NONFATAL(chain.findBlock(block_hash, interfaces::FoundBlock().time(block_time)));
    return block_time >= GetTime() - MAX_ANTI_FEE_SNIPING_TIP_AGE;
}

// A valid custom destination wins and leaves any reservation untouched. Otherwise an address of
// the type from ChooseChangeType is reserved, and the reservation stays in new_tx until Finish
// keeps it or the state is dropped.
void UpdateChangeAddress(CWallet& wallet, InProcessTx& new_tx)
{
    if (IsValidDestination(new_tx.coin_control.change_dest)) {
        new_tx.change_addr = DestinationAddr(ScriptForDestination(new_tx.coin_control.change_dest));
        return;
    }
    const OutputType type = TxAssembler(wallet).ChooseChangeType(new_tx);
    if (new_tx.change_reservation) new_tx.change_reservation->Release();
    new_tx.change_reservation = std::make_unique<ReserveDestination>(&wallet, type);
    CTxDestination dest;
    // Failing to get an address is no error yet: the change script is left empty, and
    // SettleInProcessTx refuses only if the transaction really ends up with a change output. A
    // payment without change thus works with no address to hand out.
    if (!new_tx.change_reservation->Obtain(dest, true)) dest = CNoDestination();
    const CScript script = ScriptForDestination(dest);
    // A destination and its script must agree, because an empty script is what later marks a
    // missing change address.
    CHECK_NONFATAL(IsValidDestination(dest) != script.empty());
    new_tx.change_addr = DestinationAddr(script);
}

PlannedTx::~PlannedTx()
{
    // A plan that no longer holds state has nothing to give back, so it does not take the lock.
    if (!m_new_tx) return;
    LOCK(m_wallet.m_wallet_mutex);
    m_new_tx.reset();
}

// Catches CreateTxError alone; other exceptions, such as those of CHECK_NONFATAL, reach the
// caller. The log gets the untranslated text, and error is written only on failure.
std::optional<AssembledTx> TxAssembler::TryAssemble(const std::vector<CRecipient>& recipients,
                                                    const CoinSelectionControl& coin_control, int change_position,
                                                    bool sign, bilingual_str& error)
{
    try {
        return AssembleTx(recipients, coin_control, change_position, sign);
    } catch (const CreateTxError& e) {
        m_wallet.WalletLogPrintf("%s\n", e.GetError().original);
        error = e.GetError();
        return std::nullopt;
    }
}

// The plan returned still holds its change reservation, if it made one: hand it to TryFinish, or
// drop it to give the address back.
std::optional<PlannedTx> TxAssembler::TryPlan(const std::vector<CRecipient>& recipients,
                                              const CoinSelectionControl& coin_control, int change_position,
                                              bilingual_str& error, const DestinationAddr* shared_change,
                                              std::optional<CAmount> max_fee)
{
    try {
        return Plan(recipients, coin_control, change_position, shared_change, max_fee);
    } catch (const CreateTxError& e) {
        m_wallet.WalletLogPrintf("%s\n", e.GetError().original);
        error = e.GetError();
        return std::nullopt;
    }
}

std::optional<AssembledTx> TxAssembler::TryFinish(PlannedTx& plan, bool sign, bilingual_str& error)
{
    try {
        return Finish(plan, sign);
    } catch (const CreateTxError& e) {
        m_wallet.WalletLogPrintf("%s\n", e.GetError().original);
        error = e.GetError();
        return std::nullopt;
    }
}

void TxAssembler::CheckRecipientList(const std::vector<CRecipient>& recipients)
{
    if (recipients.empty()) Fail("Transaction must have at least one recipient");
    CAmount sum = 0;
    for (const CRecipient& recipient : recipients) {
        // SelectInputs relies on this rule: it looks at the first recipient alone to decide
        // whether the payment goes to MWEB.
        if (recipient.destination.IsMWEB() && recipients.size() > 1) {
            Fail("Only one MWEB recipient supported at this time");
        }
        // Zero passes here; for transparent recipients the dust check in AddRecipientOutputs
        // judges small amounts.
        if (recipient.amount < 0) Fail("Transaction amounts must not be negative");
        sum += recipient.amount;
        if (sum < 0) Fail("Transaction amounts must not be negative");
    }
}

AssembledTx TxAssembler::AssembleTx(const std::vector<CRecipient>& recipients, const CoinSelectionControl& coin_control,
                                    int change_position, bool sign)
{
    PlannedTx plan = Plan(recipients, coin_control, change_position);
    return Finish(plan, sign);
}

// Does everything that can be decided before signing. Recipients and the change destination are
// checked first, so that a bad request fails before any address is reserved.
PlannedTx TxAssembler::Plan(const std::vector<CRecipient>& recipients, const CoinSelectionControl& coin_control,
                            int change_position, const DestinationAddr* shared_change, std::optional<CAmount> max_fee)
{
    CheckRecipientList(recipients);
    if (std::holds_alternative<StealthAddress>(coin_control.change_dest)) {
        Fail("Custom MWEB change addresses not yet supported");
    }

    // A reservation still held when the plan is dropped (a failure) goes back to its pool under the wallet lock.
    PlannedTx plan(m_wallet, std::make_unique<InProcessTx>());
    InProcessTx& new_tx = plan.State();
    new_tx.recipients = recipients;
    for (const CRecipient& recipient : recipients) {
        new_tx.recipients_total += recipient.amount;
        // A count of recipients, not an amount: AddRecipientOutputs divides the fee by it, and
        // zero means the fee is paid on top of the amounts.
        if (recipient.subtract_fee) ++new_tx.subtract_fee_from_amount;
    }
    new_tx.coin_control = coin_control;
    new_tx.max_fee = max_fee;
    new_tx.change_position = -1;

    {
        // The inner scope ends the lock before the plan can be destroyed; when settling throws,
        // ~PlannedTx takes the lock again by itself.
        LOCK(m_wallet.m_wallet_mutex);
        SettleInProcessTx(new_tx, change_position, shared_change);
    }
    return plan;
}

// Uses the plan up: its transaction is moved out, so a plan can be finished once, even if a later
// check fails. On failure the reservation remains in the plan and goes back when that is dropped.
AssembledTx TxAssembler::Finish(PlannedTx& plan, bool sign)
{
    InProcessTx& new_tx = plan.State();
    {
        LOCK(m_wallet.m_wallet_mutex);
        CompleteInProcessTx(new_tx, sign);
    }

    const CTransactionRef tx = MakeTransactionRef(std::move(new_tx.tx));

    // Measured after completion because signatures add weight; with sign unset, the weight is that
    // of the unsigned transaction.
    if (TransactionWeight(*tx) > MAX_STANDARD_TX_WEIGHT) Fail("Transaction too large");

    TxValidationState state;
    if (!CheckTxSanity(*tx, state)) Fail("Transaction is invalid");

    // Compares what is really paid, which can exceed fee_needed when change too small to keep was
    // added to the fee.
    if (new_tx.fee_paid > m_wallet.m_max_tx_fee) {
        throw CreateTxError(PlainBilingual(TransactionErrorString(TransactionError::MAX_FEE_EXCEEDED).original));
    }

    // The option is tested first, so the node is asked about chain limits only when the wallet
    // wants such transactions refused.
    if (m_wallet.Options().reject_long_chains && !m_wallet.chain().fitsChainLimits(tx)) {
        Fail("Transaction has too long of a mempool chain");
    }

    // Comes after the last check that can refuse the transaction, so a refusal never uses up an
    // address. There is no reservation when the change address was custom or shared.
    if (new_tx.change_reservation) WITH_LOCK(m_wallet.m_wallet_mutex, new_tx.change_reservation->KeepReserved());

    const FeeEstimateCalc& calc = new_tx.fee_calc;
    // Share of the range's transactions confirmed within the target: 17 of 18 confirmed + 1 in the
    // pool + 1 gone gives 85. An empty range yields 0 instead of dividing by zero.
    const auto percent = [](const FeeRangeStats& b) {
        const double total = b.totalConfirmed + b.inMempool + b.leftMempool;
        return total > 0 ? 100 * b.withinTarget / total : 0.0;
    };
    const FeeRangeStats& pass = calc.detail.pass;
    const FeeRangeStats& fail = calc.detail.fail;
    m_wallet.WalletLogPrintf(
        "Fee Calculation: Fee:%d Bytes:%u Needed:%d Tgt:%d (requested %d) Reason:\"%s\" Decay %.5f: Estimation: (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out) Fail: (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out)\n",
        new_tx.fee_paid, new_tx.tx_bytes, new_tx.fee_needed, calc.returnedTarget, calc.desiredTarget,
        FeeReasonText(calc.reason), calc.detail.decay,
        pass.startRange, pass.endRange, percent(pass), pass.withinTarget, pass.totalConfirmed, pass.inMempool, pass.leftMempool,
        fail.startRange, fail.endRange, percent(fail), fail.withinTarget, fail.totalConfirmed, fail.inMempool, fail.leftMempool);

    AssembledTx result;
    result.tx = tx;
    result.fee = new_tx.fee_paid;
    result.fee_calc = new_tx.fee_calc;
    result.change_position = new_tx.change_position;
    return result;
}

// Runs both stages under the one lock hold of the caller. The weight, sanity, maximum fee and
// chain limit checks, and keeping the reservation, belong to Finish and do not happen here.
void TxAssembler::FillInProcessTx(InProcessTx& new_tx, int change_position, bool sign)
{
    SettleInProcessTx(new_tx, change_position);
    CompleteInProcessTx(new_tx, sign);
}

// The change address must be set before PrepareFeeRates, which measures its script, and the inputs
// must be added after RunFeeLoop, whose size estimate requires an empty vin.
void TxAssembler::SettleInProcessTx(InProcessTx& new_tx, int change_position, const DestinationAddr* shared_change)
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    new_tx.tx.nLockTime = GetLocktimeForNewTransaction();
    // Listed once: every selection attempt of the fee loop draws from this list, which the held
    // lock keeps in step with the wallet.
    new_tx.spendable_coins = m_wallet.SpendableCoins(true, &new_tx.coin_control);
    if (shared_change) {
        // A shared address is used as it is, and this plan makes no reservation for it.
        new_tx.change_addr = *shared_change;
    } else {
        UpdateChangeAddress(m_wallet, new_tx);
    }

    PrepareFeeRates(new_tx);
    // Gives up before the fee loop when the grouped inputs alone would already cost more than the
    // caller allows.
    if (new_tx.max_fee && m_wallet.GroupedInputsCostAbove(*new_tx.spendable_coins, new_tx.coin_control, new_tx.selection_params,
                                                          *new_tx.max_fee)) {
        Fail("No selection of grouped coins can pay at most the fee allowed");
    }
    RunFeeLoop(new_tx, change_position);

    // Here the failure left open by UpdateChangeAddress takes effect: an empty script matters only
    // if a change output was inserted.
    if (!new_tx.change_addr.IsMWEB() && new_tx.change_addr.GetScript().empty() && new_tx.change_position != -1) {
        // A wallet that can no longer write has no change key to hand out: the refill advice would not help.
        if (m_wallet.WalletDatabaseRef().WriteFailed()) Fail(WALLET_WRITE_FAILED);
        Fail("Transaction needs a change address, but we can't generate it. Please call keypoolrefill first.");
    }

    AddSelectedInputs(new_tx);
}

void TxAssembler::CompleteInProcessTx(InProcessTx& new_tx, bool sign)
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    // Must precede signing, since the signatures commit to the transaction's contents.
    if (new_tx.mweb_type != MWEB::CANONICAL) MWEB::Transact::AddMWEBTx(m_wallet, new_tx);

    if (sign && !m_wallet.SignWithWalletCoins(new_tx.tx)) Fail("Signing transaction failed");
}

// Locks the transaction to the current height, so it can enter the next block but not one that
// replaces the tip. Returns 0, no lock, when the tip is too old to be meaningful.
uint32_t TxAssembler::GetLocktimeForNewTransaction() const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    const int height = std::max(0, m_wallet.GetLastBlockHeight());
    if (!IsCurrentForAntiFeeSniping(m_wallet.chain(), m_wallet.GetLastBlockHash())) return 0;
    int64_t locktime = height;
    // One time in ten the lock moves back by 0 to 99 blocks, never below zero: at height 1000 a
    // draw of 37 gives 963, at height 20 it gives 0.
    if (RandomIntBelow(10) == 0) locktime = std::max<int64_t>(0, locktime - RandomIntBelow(100));
    // From LOCKTIME_THRESHOLD upwards, consensus reads a lock time as a timestamp instead of a
    // height.
    assert(locktime < LOCKTIME_THRESHOLD);
    return static_cast<uint32_t>(locktime);
}

// The first rule that applies wins: the caller's choice, the wallet's change type, legacy for a
// legacy wallet, BECH32 if a transparent recipient has a witness script, else the wallet's address
// type. Change then tends to look like the payment beside it.
OutputType TxAssembler::ChooseChangeType(const InProcessTx& new_tx) const
{
    if (new_tx.coin_control.change_type) return *new_tx.coin_control.change_type;
    if (m_wallet.m_change_type) return *m_wallet.m_change_type;
    if (m_wallet.m_address_type == OutputType::LEGACY) return OutputType::LEGACY;
    for (const CRecipient& recipient : new_tx.recipients) {
        if (!recipient.destination.IsMWEB() && IsWitnessProgramScript(recipient.destination.GetScript())) {
            return OutputType::BECH32;
        }
    }
    return m_wallet.m_address_type;
}

void TxAssembler::AddSelectedInputs(InProcessTx& new_tx) const
{
    new_tx.tx.vin.clear();
    std::vector<CInputCoin> coins(new_tx.chosen_coins.begin(), new_tx.chosen_coins.end());
    FastRandomContext rng;
    // Shuffles the coins so that input order does not show how they were chosen. Each slot swaps
    // with itself or a later one: with three coins, slot 0 draws from 0 to 2, slot 1 from 1 to 2.
    for (size_t i = 0; i < coins.size(); ++i) {
        std::swap(coins[i], coins[i + rng.randrange(coins.size() - i)]);
    }
    // The caller's setting, when present, overrides the wallet's default in either direction.
    const bool rbf = new_tx.coin_control.signal_rbf.value_or(m_wallet.m_signal_replaceable);
    const uint32_t sequence = rbf ? SEQUENCE_RBF : SEQUENCE_NO_RBF;
    for (const CInputCoin& coin : coins) {
        // MWEB coins have no outpoint and so cannot be transparent inputs.
        if (coin.IsMWEB()) continue;
        new_tx.tx.vin.emplace_back(std::get<COutPoint>(coin.index), CScript(), sequence);
    }
}

// The fee-and-change loop.

void TxAssembler::PrepareFeeRates(InProcessTx& new_tx) const
{
    SelectionParams& params = new_tx.selection_params;
    // The size a change output would add: 31 bytes for a 22-byte script, none for MWEB change,
    // which is charged by weight.
    params.change_output_bytes = new_tx.change_addr.IsMWEB() ? 0 : OutputBytes(new_tx.change_addr.GetScript());
    params.discard_fee_rate = WalletDiscardRate(m_wallet);
    params.fee_rate = WalletMinimumFeeRate(m_wallet, new_tx.coin_control, &new_tx.fee_calc);
    // The minimum can lie above the rate asked for; this refuses instead of silently paying more
    // than the caller set.
    if (new_tx.coin_control.fee_rate && params.fee_rate > *new_tx.coin_control.fee_rate) {
        throw CreateTxError(tinyformat::format(TranslateText("Fee rate (%s) is lower than the minimum fee rate setting (%s)"),
                                               new_tx.coin_control.fee_rate->ToFeeString(FeeEstimateMode::TOV_VB),
                                               params.fee_rate.ToFeeString(FeeEstimateMode::TOV_VB)));
    }
    // The reason was filled in by WalletMinimumFeeRate above, so this test has to follow that
    // call.
    if (new_tx.fee_calc.reason == FeeReason::FALLBACK && !m_wallet.m_fallback_fee_allowed) {
        Fail("Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable -fallbackfee.");
    }
    params.long_term_fee_rate = WalletLongTermFeeRate(m_wallet);
    params.try_bnb = true;
    params.fee_from_outputs = new_tx.subtract_fee_from_amount != 0;
}

// Each pass rebuilds the outputs, selects coins for the amount plus the fee so far, and estimates
// the fee needed. It ends when the fee is covered or the change can pay the shortfall. Otherwise
// the fee is raised and the pass repeats; since fee_paid grows each time, the loop ends in a
// covered fee or a failure.
void TxAssembler::RunFeeLoop(InProcessTx& new_tx, int change_position)
{
    bool pick_new_inputs = true;
    while (true) {
        new_tx.change_position = change_position;
        new_tx.tx.vin.clear();
        new_tx.tx.vout.clear();

        AddRecipientOutputs(new_tx);

        CAmount value_to_select = new_tx.recipients_total;
        // With subtracting recipients the outputs shrink by the fee, so the plain total already
        // covers outputs and fee together.
        if (new_tx.subtract_fee_from_amount == 0) value_to_select += new_tx.fee_paid;

        if (pick_new_inputs) {
            if (!SelectInputs(new_tx, value_to_select)) Fail("Insufficient funds");
            new_tx.selection_params.try_bnb = false;
        }

        new_tx.mweb_type = MWEB::GetTxType(new_tx.recipients, new_tx.chosen_coins);
        // A peg-out pays its recipient outside vout. SelectInputs clears vout too, but on a pass
        // that keeps the earlier coins AddRecipientOutputs has just refilled it.
        if (new_tx.mweb_type == MWEB::PEGOUT) new_tx.tx.vout.clear();

        new_tx.mweb_change = MWEB::ChangeGoesToMWEB(m_wallet, new_tx.mweb_type, new_tx.recipients, new_tx.coin_control);
        new_tx.mweb_weight = MWEB::EstimateMWEBWeight(new_tx.mweb_type, new_tx.mweb_change, new_tx.recipients);

        if (MWEB::NeedsPegInOutput(new_tx.mweb_type, new_tx.chosen_coins)) {
            // Any slot from the front to just past the end. The peg-in output goes in before the
            // change, so that a requested change position still holds in the final output list.
            const int position = RandomIntBelow(static_cast<int>(new_tx.tx.vout.size()) + 1);
            new_tx.tx.vout.insert(new_tx.tx.vout.begin() + position,
                                  CTxOut(new_tx.chosen_value, PegInScriptFor(mw::Hash())));
        }

        InsertChangeOutput(new_tx, new_tx.chosen_value - value_to_select);

        new_tx.tx_bytes = static_cast<int>(EstimateTxSize(new_tx));
        const CFeeRate& rate = new_tx.selection_params.fee_rate;
        new_tx.fee_needed = rate.GetCombinedFee(new_tx.tx_bytes, new_tx.mweb_weight);
        new_tx.mweb_fee = rate.GetCombinedFee(MWEB::PegOutOutputSize(new_tx.mweb_type, new_tx.recipients), new_tx.mweb_weight);

        if (new_tx.fee_paid >= new_tx.fee_needed) {
            SettleExcessFee(new_tx);
            return;
        }

        // Reached when recipients pay the fee and the coins were kept from the pass before: the
        // fee was already raised to the estimate, and another round would select nothing new.
        if (!pick_new_inputs) Fail("Transaction fee and change calculation failed");

        if (new_tx.change_position != -1 && new_tx.subtract_fee_from_amount == 0) {
            const CAmount additional = new_tx.fee_needed - new_tx.fee_paid;
            CTxOut& change = new_tx.tx.vout[new_tx.change_position];
            // With 2250 missing, change of at least 502250 pays it and the coins stay; smaller
            // change leads to a new selection with the higher fee.
            if (change.nValue >= additional + MIN_CHANGE_AFTER_FEE) {
                change.nValue -= additional;
                new_tx.fee_paid += additional;
                return;
            }
        }

        new_tx.fee_paid = new_tx.fee_needed;
        // Coins are picked again only if the fee is paid on top; subtracting recipients keep the
        // selection and take the higher fee from their outputs.
        pick_new_inputs = new_tx.subtract_fee_from_amount == 0;
    }
}

void TxAssembler::AddRecipientOutputs(InProcessTx& new_tx) const
{
    SelectionParams& params = new_tx.selection_params;
    // When the fee comes on top, the count restarts on every pass, or output sizes of earlier
    // passes would add up.
    if (!params.fee_from_outputs) params.base_bytes = BASE_TX_BYTES;
    const CFeeRate dust_rate = m_wallet.chain().dustThresholdFee();
    bool first_subtracting = true;
    for (const CRecipient& recipient : new_tx.recipients) {
        if (recipient.destination.IsMWEB()) continue;
        CTxOut out(recipient.amount, recipient.destination.GetScript());
        if (recipient.subtract_fee) {
            assert(new_tx.subtract_fee_from_amount != 0);
            // The fee is split evenly and the first subtracting recipient also takes the
            // remainder: a fee of 1001 over two recipients costs 501 and 500.
            out.nValue -= new_tx.fee_paid / new_tx.subtract_fee_from_amount;
            if (first_subtracting) {
                first_subtracting = false;
                out.nValue -= new_tx.fee_paid % new_tx.subtract_fee_from_amount;
            }
        }
        params.base_bytes += OutputBytes(out.scriptPubKey);
        if (IsBelowDustLimit(out, dust_rate)) {
            // Separates amounts the fee made too small from amounts that were too small from the
            // start; on a pass with no fee yet, the general message below applies.
            if (recipient.subtract_fee && new_tx.fee_paid > 0) {
                if (out.nValue < 0) Fail("The transaction amount is too small to pay the fee");
                Fail("The transaction amount is too small to send after the fee has been deducted");
            }
            Fail("Transaction amount too small");
        }
        new_tx.tx.vout.push_back(out);
    }
}

// Tries the cheaper-to-describe case first: MWEB coins alone for an MWEB recipient, transparent
// coins alone otherwise. If that fails, it tries a peg-in or peg-out with coins of any kind. Each
// attempt gets its own copy of the parameters, priced for that type of transaction.
bool TxAssembler::SelectInputs(InProcessTx& new_tx, CAmount value_to_select) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    new_tx.chosen_coins.clear();
    new_tx.chosen_value = 0;

    const CScript& change_script = ChangeScript(new_tx);
    const int change_input = CalculateMaximumSignedInputSize(CTxOut(0, change_script), m_wallet, false);
    const size_t change_input_bytes = change_input < 0 ? DEFAULT_CHANGE_INPUT_BYTES : static_cast<size_t>(change_input);
    new_tx.selection_params.change_input_bytes = change_input_bytes;

    const std::vector<CRecipient>& recipients = new_tx.recipients;
    // One recipient weighs 18 + 3 = 21.
    const uint64_t recipients_mweb_weight = MWEB_OUTPUT_WEIGHT * recipients.size() + MWEB_KERNEL_WEIGHT;

    const auto has = [&](bool mweb) {
        return std::any_of(new_tx.chosen_coins.begin(), new_tx.chosen_coins.end(),
                           [&](const CInputCoin& coin) { return coin.IsMWEB() == mweb; });
    };

    if (recipients.front().destination.IsMWEB()) {
        SelectionParams mweb_only = new_tx.selection_params;
        // Nothing here is transparent, so all byte sizes are zero and the cost is weight alone.
        mweb_only.change_output_bytes = 0;
        mweb_only.change_output_mweb_weight = MWEB_OUTPUT_WEIGHT;
        mweb_only.change_input_bytes = 0;
        mweb_only.base_bytes = 0;
        mweb_only.base_mweb_weight = recipients_mweb_weight;
        mweb_only.input_kind = InputKind::MWEB_ONLY;
        if (RunCoinSelection(new_tx, value_to_select, mweb_only)) return true;

        SelectionParams pegin = new_tx.selection_params;
        pegin.base_mweb_weight = recipients_mweb_weight;
        pegin.input_kind = InputKind::ANY;
        if (MWEB::ChangeGoesToMWEB(m_wallet, MWEB::PEGIN, recipients, new_tx.coin_control)) {
            pegin.change_output_bytes = 0;
            pegin.change_output_mweb_weight = MWEB_OUTPUT_WEIGHT;
            pegin.change_input_bytes = 0;
        } else {
            pegin.change_output_mweb_weight = 0;
        }
        // Without a transparent coin the selection would not be the peg-in these costs were worked
        // out for, so it is refused.
        return RunCoinSelection(new_tx, value_to_select, pegin) && has(false);
    }

    SelectionParams canonical = new_tx.selection_params;
    canonical.change_output_mweb_weight = 0;
    canonical.base_mweb_weight = 0;
    canonical.input_kind = InputKind::CANONICAL_ONLY;
    if (RunCoinSelection(new_tx, value_to_select, canonical)) return true;

    // The peg-out attempt is priced for a single recipient, so longer lists end here.
    if (recipients.size() != 1) return false;
    new_tx.tx.vout.clear();
    SelectionParams pegout = new_tx.selection_params;
    pegout.change_output_bytes = 0;
    pegout.change_output_mweb_weight = MWEB_OUTPUT_WEIGHT;
    pegout.change_input_bytes = 0;
    // The script's weight is rounded up: 22 bytes count as 1, giving 4 with the kernel, while 43
    // bytes count as 2, giving 5.
    pegout.base_mweb_weight = MWEB_KERNEL_WEIGHT +
        (recipients.front().destination.GetScript().size() + PEGOUT_BYTES_PER_WEIGHT - 1) / PEGOUT_BYTES_PER_WEIGHT;
    pegout.input_kind = InputKind::ANY;
    return RunCoinSelection(new_tx, value_to_select, pegout) && has(true);
}

// A failed attempt is repeated once without try_bnb, provided bnb_chosen says it used that. The
// params are a copy, so switching the flag off does not affect the caller.
bool TxAssembler::RunCoinSelection(InProcessTx& new_tx, CAmount value_to_select, SelectionParams params) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    new_tx.chosen_coins.clear();
    new_tx.chosen_value = 0;
    if (m_wallet.SelectInputCoins(*new_tx.spendable_coins, value_to_select, new_tx.chosen_coins, new_tx.chosen_value,
                         new_tx.coin_control, params, new_tx.bnb_chosen)) {
        return true;
    }
    if (!new_tx.bnb_chosen) return false;
    params.try_bnb = false;
    new_tx.chosen_coins.clear();
    new_tx.chosen_value = 0;
    return m_wallet.SelectInputCoins(*new_tx.spendable_coins, value_to_select, new_tx.chosen_coins, new_tx.chosen_value,
                            new_tx.coin_control, params, new_tx.bnb_chosen);
}

// Leaves change_position at -1 when no output is added. MWEB change is not put in vout, while
// change that is dust or follows a bnb selection is added to the fee: 200 on top of a fee of 1000
// makes fee_paid 1200.
void TxAssembler::InsertChangeOutput(InProcessTx& new_tx, CAmount change) const
{
    if (change <= 0 || new_tx.mweb_change || new_tx.change_addr.IsMWEB()) {
        new_tx.change_position = -1;
        return;
    }
    const CTxOut out(change, new_tx.change_addr.GetScript());
    if (IsBelowDustLimit(out, new_tx.selection_params.discard_fee_rate) || new_tx.bnb_chosen) {
        new_tx.change_position = -1;
        new_tx.fee_paid += change;
        return;
    }
    std::vector<CTxOut>& vout = new_tx.tx.vout;
    if (new_tx.change_position == -1) {
        new_tx.change_position = RandomIntBelow(static_cast<int>(vout.size()) + 1);
    } else if (static_cast<size_t>(new_tx.change_position) > vout.size()) {
        Fail("Change index out of range");
    }
    vout.insert(vout.begin() + new_tx.change_position, out);
}

int64_t TxAssembler::EstimateTxSize(const InProcessTx& new_tx) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    // The fee loop adds the inputs only once it is done: the candidate's inputs are the chosen coins, the wallet's
    // own (listed or fixed under this hold of its lock), whose outputs are at hand.
    CHECK_NONFATAL(new_tx.tx.vin.empty());
    CMutableTransaction candidate = new_tx.tx;
    std::vector<CTxOut> spent;
    for (const CInputCoin& coin : new_tx.chosen_coins) {
        if (coin.IsMWEB()) continue;
        candidate.vin.emplace_back(std::get<COutPoint>(coin.index), CScript(), uint32_t{CTxIn::SEQUENCE_FINAL});
        // Kept in step with vin, so that spent[i] is the output input i spends.
        spent.push_back(std::get<CTxOut>(coin.output));
    }
    int64_t size = 0;
    // Without a transparent part the signed size stays 0, and what remains are the peg-in and
    // peg-out charges below.
    const bool no_canonical = new_tx.mweb_type == MWEB::MWEB_TO_MWEB ||
                              (new_tx.mweb_type == MWEB::PEGOUT && candidate.vin.empty());
    if (!no_canonical) {
        size = CalculateMaximumSignedTxSize(CTransaction(candidate), m_wallet, spent, new_tx.coin_control.allow_watch_only, &m_dummy_spends);
        // A negative size means the wallet could not work out the signatures for some input.
        if (size < 0) Fail("Signing transaction failed");
    }
    if (MWEB::NeedsPegInOutput(new_tx.mweb_type, new_tx.chosen_coins)) size += PEGIN_OUTPUT_BYTES;
    size += MWEB::PegOutOutputSize(new_tx.mweb_type, new_tx.recipients);
    return size;
}

// REQUIRES: fee_paid >= fee_needed. Returns the surplus to the change where it can. When
// recipients pay the fee, nothing is altered, because their outputs were already reduced by
// exactly fee_paid.
void TxAssembler::SettleExcessFee(InProcessTx& new_tx) const
{
    if (new_tx.change_position == -1) {
        if (new_tx.subtract_fee_from_amount != 0) return;
        if (new_tx.mweb_change || new_tx.change_addr.IsMWEB()) {
            // Lowering the fee leaves the difference to the MWEB change.
            if (new_tx.mweb_change && new_tx.fee_paid > new_tx.fee_needed) new_tx.fee_paid = new_tx.fee_needed;
            return;
        }
        const CFeeRate& rate = new_tx.selection_params.fee_rate;
        const CAmount fee_with_change = rate.GetCombinedFee(
            new_tx.tx_bytes + new_tx.selection_params.change_output_bytes + LATE_CHANGE_EXTRA_BYTES, new_tx.mweb_weight);
        const CAmount least_change = DustLimitOf(CTxOut(0, new_tx.change_addr.GetScript()), new_tx.selection_params.discard_fee_rate);
        // A surplus that can pay for a change output and still fill it becomes change. At 10 per
        // byte, 110 + 31 + 2 bytes cost 1430; with a fee paid of 3000 and a least change of 300,
        // 1570 goes to change.
        if (new_tx.fee_paid >= fee_with_change + least_change) {
            const CAmount change = new_tx.fee_paid - fee_with_change;
            new_tx.fee_needed = fee_with_change;
            new_tx.fee_paid = fee_with_change;
            // After a bnb selection this adds no output and puts the amount back into the fee.
            InsertChangeOutput(new_tx, change);
            new_tx.tx_bytes = static_cast<int>(EstimateTxSize(new_tx));
        }
    }
    if (new_tx.fee_paid > new_tx.fee_needed && new_tx.subtract_fee_from_amount == 0) {
        if (new_tx.change_position != -1) {
            // A fee paid of 1500 against 1400 needed moves 100 into the change output.
            new_tx.tx.vout[new_tx.change_position].nValue += new_tx.fee_paid - new_tx.fee_needed;
            new_tx.fee_paid = new_tx.fee_needed;
        } else if (new_tx.mweb_change) {
            new_tx.fee_paid = new_tx.fee_needed;
        }
    }
}

} // namespace wallet
