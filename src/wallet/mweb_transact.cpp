/*
 * Sorts a transaction by its first recipient and chosen coins into one of four types, from which
 * follow the need for a peg-in output, the side the change goes to and the weight to pay for. Once
 * coins, fee and canonical outputs are settled, AddMWEBTx works out the peg-in amount, then the
 * change, has the MWEB part built and stores its coins. Last it writes the finished kernel's id
 * and amount into the canonical peg-in output, which must already be in place.
 */
#include <wallet/mweb_transact.h>

#include <mw/models/tx/KernelList.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/wallet/Keychain.h>
#include <script/standard.h>
#include <serialize.h>
#include <util/check.h>
#include <wallet/mweb_wallet.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <exception>

using wallet::CInputCoin;
using wallet::CreateTxError;
using wallet::CRecipient;

namespace MWEB {

namespace {

constexpr uint64_t OUTPUT_WEIGHT = 18;
constexpr uint64_t KERNEL_WEIGHT = 3;
constexpr uint64_t PEGOUT_BYTES_PER_WEIGHT = 42;

// Rounds up to whole weight units: a script of 42 bytes costs 1, one of 43 bytes costs 2, an empty
// one 0.
uint64_t PegOutScriptWeight(const CScript& script)
{
    return (script.size() + PEGOUT_BYTES_PER_WEIGHT - 1) / PEGOUT_BYTES_PER_WEIGHT;
}

// False for an empty set, whichever side is asked for.
bool AnyCoin(const std::set<CInputCoin>& coins, bool mweb)
{
    return std::any_of(coins.begin(), coins.end(), [&](const CInputCoin& coin) { return coin.IsMWEB() == mweb; });
}

} // namespace

// One coin from the other side is enough to make it a peg-in or peg-out. With no coins chosen yet
// the result is MWEB_TO_MWEB or CANONICAL, so the type can change after coin selection.
TxType GetTxType(const std::vector<CRecipient>& recipients, const std::set<CInputCoin>& chosen_coins)
{
    assert(!recipients.empty());
    if (recipients.front().destination.IsMWEB()) {
        return AnyCoin(chosen_coins, false) ? PEGIN : MWEB_TO_MWEB;
    }
    return AnyCoin(chosen_coins, true) ? PEGOUT : CANONICAL;
}

// A peg-out that also spends canonical coins needs the output too, because their value has to
// enter the MWEB before it can leave through the kernel.
bool NeedsPegInOutput(TxType type, const std::set<CInputCoin>& chosen_coins)
{
    if (type == PEGIN) return true;
    return type == PEGOUT && AnyCoin(chosen_coins, false);
}

bool ChangeGoesToMWEB(const wallet::CWallet& /*wallet*/, TxType type, const std::vector<CRecipient>& /*recipients*/,
                      const wallet::CoinSelectionControl& coin_control)
{
    switch (type) {
    case MWEB_TO_MWEB:
    case PEGOUT:
        return true;
    case CANONICAL:
        return false;
    // Change of a peg-in stays canonical only when the user set a valid destination that is not a
    // stealth address; with none set it goes to the MWEB.
    case PEGIN:
        return !IsValidDestination(coin_control.change_dest) ||
               std::holds_alternative<StealthAddress>(coin_control.change_dest);
    }
    return false;
}

// Counts a single recipient. A peg-in with MWEB change weighs 18 + 18 + 3 = 39; a peg-out with
// MWEB change to a 22-byte script weighs 18 + 3 + 1 = 22, its recipient costing script weight
// instead of an output.
uint64_t EstimateMWEBWeight(TxType type, bool change_on_mweb, const std::vector<CRecipient>& recipients)
{
    const uint64_t change_weight = change_on_mweb ? OUTPUT_WEIGHT : 0;
    switch (type) {
    case CANONICAL:
        return change_weight;
    case MWEB_TO_MWEB:
    case PEGIN:
        return change_weight + OUTPUT_WEIGHT + KERNEL_WEIGHT;
    case PEGOUT:
        return change_weight + KERNEL_WEIGHT + PegOutScriptWeight(recipients.front().destination.GetScript());
    }
    return 0;
}

int64_t PegOutOutputSize(TxType type, const std::vector<CRecipient>& recipients)
{
    if (type != PEGOUT) return 0;
    const CScript& script = recipients.front().destination.GetScript();
    // Eight bytes of value, the length prefix and the script: 22 bytes of script give 8 + 1 + 22 =
    // 31 bytes, weight 124, and 31 again after the division.
    const int64_t weight = 4 * int64_t(8 + GetSizeOfCompactSize(script.size()) + script.size());
    return (weight + 3) / 4;
}

// The change is what enters the MWEB less what leaves it. With a peg-in of 940, no MWEB coins, a
// recipient of 500, an MWEB fee of 40 and no canonical change, 400 remains.
mw::Recipient Transact::BuildChangeRecipient(wallet::CWallet& wallet, const wallet::InProcessTx& new_tx,
                                             const std::optional<CAmount>& pegin_amount, CAmount canonical_change)
{
    CAmount available = pegin_amount.value_or(0);
    for (const CInputCoin& coin : new_tx.chosen_coins) {
        if (coin.IsMWEB()) available += coin.GetCoinValue();
    }
    CAmount spent = 0;
    for (const CRecipient& recipient : new_tx.recipients) {
        // Must match the amount AddMWEBTx gives the builder for the same recipient, or inputs and
        // outputs no longer balance.
        spent += recipient.amount - (recipient.subtract_fee ? new_tx.fee_paid : 0);
    }
    const CAmount change = available - spent - new_tx.mweb_fee - canonical_change;
    if (change < 0) throw CreateTxError(TranslateText("MWEB change calculation failed"));

    mw::Recipient recipient;
    recipient.amount = change;
    // Fails without a keychain that has its spend secret, so MWEB change cannot be made without
    // one.
    if (!wallet.m_mweb_wallet->AddressAtIndex(mw::INDEX_CHANGE, recipient.address)) {
        throw CreateTxError(TranslateText("Failed to retrieve change stealth address"));
    }
    return recipient;
}

// The caller must hold the wallet's mutex, which the coin look-up and the storing assert.
void Transact::AddMWEBTx(wallet::CWallet& wallet, wallet::InProcessTx& new_tx)
{
    std::vector<mw::Recipient> outputs;
    std::vector<PegOutCoin> pegouts;
    for (const CRecipient& recipient : new_tx.recipients) {
        const CAmount amount = recipient.amount - (recipient.subtract_fee ? new_tx.fee_paid : 0);
        if (amount < 0) throw CreateTxError(TranslateText("The transaction amount is too small to pay the fee"));
        if (recipient.destination.IsMWEB()) {
            outputs.push_back(mw::Recipient{amount, recipient.destination.GetMWEBAddress()});
        } else {
            pegouts.emplace_back(amount, recipient.destination.GetScript());
        }
    }

    CAmount canonical_change = 0;
    // A position of -1 means that there is no canonical change.
    if (new_tx.change_position != -1) {
        assert(static_cast<size_t>(new_tx.change_position) < new_tx.tx.vout.size());
        canonical_change = new_tx.tx.vout[new_tx.change_position].nValue;
    }

    std::optional<CAmount> pegin_amount;
    CAmount canonical_sum = 0;
    for (const CInputCoin& coin : new_tx.chosen_coins) {
        if (!coin.IsMWEB()) canonical_sum += coin.GetCoinValue();
    }
    // Without canonical value pegin_amount stays empty, which tells the builder that there is no
    // peg-in, as opposed to one of 0.
    if (canonical_sum > 0) {
        // fee_paid covers both sides, and the MWEB share is paid inside the MWEB. Canonical coins
        // of 1000 with fee_paid 100, mweb_fee 40 and no canonical change peg in 1000 - 60 = 940.
        const CAmount canonical_fee = new_tx.fee_paid - new_tx.mweb_fee;
        const CAmount amount = canonical_sum - canonical_fee - canonical_change;
        // The canonical coins must at least pay their share of the fee; never build a negative peg-in.
        if (amount < 0) throw CreateTxError(TranslateText("Insufficient funds"));
        pegin_amount = amount;
    }

    if (new_tx.mweb_change) outputs.push_back(BuildChangeRecipient(wallet, new_tx, pegin_amount, canonical_change));

    std::vector<mw::Coin> input_coins;
    for (const CInputCoin& coin : new_tx.chosen_coins) {
        if (!coin.IsMWEB()) continue;
        mw::Coin record;
        // The wallet's own record comes first, as that is where an unlock fills in the spend key;
        // the copy carried by the chosen coin serves when the id is not recorded.
        if (!wallet.m_mweb_wallet->FindCoin(std::get<mw::Hash>(coin.index), record)) record = coin.GetMWEBCoin();
        input_coins.push_back(record);
    }

    mw::Transaction::CPtr mweb_tx;
    std::vector<mw::Coin> output_coins;
    std::vector<mw::Hash> shared_secrets;
    try {
        mweb_tx = TxBuilder::BuildTx(input_coins, outputs, pegouts, pegin_amount, new_tx.mweb_fee, output_coins,
                                     &shared_secrets);
    } catch (const std::exception& e) {
        // Turned into CreateTxError so that callers meet one error type.
        throw CreateTxError(PlainBilingual(e.what()));
    }
    new_tx.tx.mweb_transaction = mweb_tx;

    // The wallet's own outputs (the change, a payment to itself) gain their address index and spend key
    // before the coins are written, so each coin is written once; a foreign output is left as built.
    // The builder's shared secrets spare rewinding outputs whose every secret is known.
    if (const auto keychain = wallet.m_mweb_wallet->GetKeychain()) {
        for (size_t i = 0; i < output_coins.size(); ++i) keychain->CompleteOwnCoin(output_coins[i], shared_secrets[i]);
    }
    if (!output_coins.empty() && !wallet.m_mweb_wallet->StoreCoins(output_coins)) {
        throw CreateTxError(TranslateText("Unable to store the new MWEB coins in the wallet"));
    }

    // The kernel id exists only after the build, so the output's script and value are set here.
    // The first peg-in goes into the first peg-in output found.
    const std::vector<PegInCoin> pegins = CollectKernelPegIns(mweb_tx->GetKernels());
    if (pegins.empty()) return;
    for (CTxOut& out : new_tx.tx.vout) {
        if (ScriptIsPegIn(out.scriptPubKey)) {
            out.nValue = pegins.front().GetAmount();
            out.scriptPubKey = PegInScriptFor(pegins.front().GetKernelID());
            break;
        }
    }
}

} // namespace MWEB
