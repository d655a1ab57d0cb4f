// Builds a new wallet transaction from recipients and coin-control choices:
// lock time, change destination, the fee-and-change loop over coin
// selection, the final inputs, the MWEB part and signing, then the checks on
// the finished transaction.
#ifndef VORN_WALLET_TXASSEMBLER_H
#define VORN_WALLET_TXASSEMBLER_H

#include <amount.h>
#include <outputtype.h>
#include <util/fees.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <sync.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/inprocesstx.h>
#include <wallet/outputcoin.h>
#include <wallet/recipient.h>
#include <wallet/reservedestination.h>
#include <wallet/selection_params.h>
#include <wallet/wallet_create.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace interfaces {
class Chain;
}

namespace wallet {

class CWallet;

/** A finished transaction with its fee. */
struct AssembledTx {
    CTransactionRef tx;
    CAmount fee{0};
    FeeEstimateCalc fee_calc;
    int change_position{-1};
};

/** Whether the block is recent enough for the lock time to follow the chain height. */
bool IsCurrentForAntiFeeSniping(interfaces::Chain& chain, const uint256& block_hash);

/** Sets the change destination, reserving a change key unless the coin control names one. */
void UpdateChangeAddress(CWallet& wallet, InProcessTx& new_tx);

/**
 * A transaction whose inputs, outputs and fee are settled, before its MWEB
 * part (with its range proofs) is built and before it is signed. A change
 * key it still holds goes back to its pool when it is dropped.
 */
class PlannedTx
{
public:
    PlannedTx(CWallet& wallet, std::unique_ptr<InProcessTx> new_tx) : m_wallet(wallet), m_new_tx(std::move(new_tx)) {}
    ~PlannedTx();
    PlannedTx(PlannedTx&&) = default;
    PlannedTx(const PlannedTx&) = delete;
    PlannedTx& operator=(const PlannedTx&) = delete;

    CAmount Fee() const { return m_new_tx->fee_paid; }
    InProcessTx& State() { return *m_new_tx; }

private:
    CWallet& m_wallet;
    std::unique_ptr<InProcessTx> m_new_tx;
};

class TxAssembler
{
public:
    explicit TxAssembler(CWallet& wallet) : m_wallet(wallet) {}

    /** The assembled transaction, or none with error filled and the failure logged. */
    std::optional<AssembledTx> TryAssemble(const std::vector<CRecipient>& recipients, const CoinSelectionControl& coin_control,
                                           int change_position, bool sign, bilingual_str& error);
    /** Throws CreateTxError on failure. */
    AssembledTx AssembleTx(const std::vector<CRecipient>& recipients, const CoinSelectionControl& coin_control,
                           int change_position, bool sign);

    /**
     * The first half of an assembly, or none with error filled and the failure logged: see PlannedTx. With
     * shared_change the plan takes that change destination (another plan's) instead of reserving one; with max_fee
     * a plan of grouped coins is not made when it must pay more (InProcessTx::max_fee).
     */
    std::optional<PlannedTx> TryPlan(const std::vector<CRecipient>& recipients, const CoinSelectionControl& coin_control,
                                     int change_position, bilingual_str& error, const DestinationAddr* shared_change = nullptr,
                                     std::optional<CAmount> max_fee = std::nullopt);
    /** The second half: the MWEB part, signing and the checks of the finished transaction. A plan is finished once. */
    std::optional<AssembledTx> TryFinish(PlannedTx& plan, bool sign, bilingual_str& error);
    /** Throw CreateTxError on failure. */
    PlannedTx Plan(const std::vector<CRecipient>& recipients, const CoinSelectionControl& coin_control, int change_position,
                   const DestinationAddr* shared_change = nullptr, std::optional<CAmount> max_fee = std::nullopt);
    AssembledTx Finish(PlannedTx& plan, bool sign);

    static void CheckRecipientList(const std::vector<CRecipient>& recipients);
    uint32_t GetLocktimeForNewTransaction() const;
    OutputType ChooseChangeType(const InProcessTx& new_tx) const;

    // The steps of one assembly; public so that each can be exercised on its own.
    void FillInProcessTx(InProcessTx& new_tx, int change_position, bool sign);
    void SettleInProcessTx(InProcessTx& new_tx, int change_position, const DestinationAddr* shared_change = nullptr);
    void CompleteInProcessTx(InProcessTx& new_tx, bool sign);
    void AddSelectedInputs(InProcessTx& new_tx) const;

    // The fee-and-change loop.
    void PrepareFeeRates(InProcessTx& new_tx) const;
    void RunFeeLoop(InProcessTx& new_tx, int change_position);
    void AddRecipientOutputs(InProcessTx& new_tx) const;
    bool SelectInputs(InProcessTx& new_tx, CAmount value_to_select) const;
    bool RunCoinSelection(InProcessTx& new_tx, CAmount value_to_select, SelectionParams params) const;
    void InsertChangeOutput(InProcessTx& new_tx, CAmount change) const;
    int64_t EstimateTxSize(const InProcessTx& new_tx) const;
    void SettleExcessFee(InProcessTx& new_tx) const;

private:
    CWallet& m_wallet;
    //! The estimates' dummy spends, kept over the plans of the assembly this assembler makes.
    mutable DummySpends m_dummy_spends;
};

} // namespace wallet

#endif // VORN_WALLET_TXASSEMBLER_H
