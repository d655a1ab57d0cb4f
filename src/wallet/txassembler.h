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
#include <wallet/outputcoin.h>
#include <wallet/recipient.h>
#include <wallet/reservedestination.h>
#include <wallet/wallet_selection.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace interfaces {
class Chain;
}

namespace MWEB {
/** What a transaction in progress does with the MWEB extension. */
enum TxType : int {
    CANONICAL = 0,
    MWEB_TO_MWEB = 1,
    PEGIN = 2,
    PEGOUT = 3,
};
} // namespace MWEB

namespace wallet {

class CWallet;

/** A failure of the assembly, with the user-facing message. */
class CreateTxError : public std::runtime_error
{
public:
    explicit CreateTxError(const bilingual_str& error) : std::runtime_error(error.original), m_error(error) {}
    const bilingual_str& GetError() const noexcept { return m_error; }

private:
    bilingual_str m_error;
};

/** The state of one assembly. A reservation still held on destruction goes back to its pool. */
struct InProcessTx {
    CMutableTransaction tx;
    std::vector<CRecipient> recipients;
    CAmount recipients_total{0};
    std::unique_ptr<ReserveDestination> change_reservation;
    DestinationAddr change_addr;
    int change_position{-1};
    int tx_bytes{0};
    CoinSelectionControl coin_control;
    SelectionParams selection_params;
    std::vector<COutputCoin> spendable_coins;
    std::set<CInputCoin> chosen_coins;
    CAmount chosen_value{0};
    bool bnb_chosen{false};
    FeeEstimateCalc fee_calc;
    CAmount fee_needed{0};
    CAmount fee_paid{0};
    unsigned int subtract_fee_from_amount{0};
    uint64_t mweb_weight{0};
    MWEB::TxType mweb_type{MWEB::CANONICAL};
    bool mweb_change{false};
    CAmount mweb_fee{0};

    InProcessTx();
    ~InProcessTx();
    InProcessTx(const InProcessTx&) = delete;
    InProcessTx& operator=(const InProcessTx&) = delete;
};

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

    static void CheckRecipientList(const std::vector<CRecipient>& recipients);
    uint32_t GetLocktimeForNewTransaction() const;
    OutputType ChooseChangeType(const InProcessTx& new_tx) const;

    // The steps of one assembly; public so that each can be exercised on its own.
    void FillInProcessTx(InProcessTx& new_tx, int change_position, bool sign);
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
};

} // namespace wallet

#endif // VORN_WALLET_TXASSEMBLER_H
