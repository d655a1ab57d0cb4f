// The state of one wallet transaction assembly, which the assembler's steps
// (wallet/txassembler.h) and the building of its MWEB part
// (wallet/mweb_transact.h) share, and the failure they report.
#ifndef VORN_WALLET_INPROCESSTX_H
#define VORN_WALLET_INPROCESSTX_H

#include <amount.h>
#include <primitives/transaction.h>
#include <util/fees.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/outputcoin.h>
#include <wallet/recipient.h>
#include <wallet/reservedestination.h>
#include <wallet/selection_params.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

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
    //! The most a plan may pay in fees to be of use: a plan of grouped coins that must pay more is not made.
    std::optional<CAmount> max_fee;
    SelectionParams selection_params;
    //! The wallet's listing, shared.
    std::shared_ptr<const std::vector<COutputCoin>> spendable_coins;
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

} // namespace wallet

#endif // VORN_WALLET_INPROCESSTX_H
