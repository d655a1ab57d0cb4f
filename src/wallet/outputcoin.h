// Outputs the wallet offers for spending: a transparent output of a wallet
// transaction, or an MWEB coin, as the spendable-coin listing returns them.
#ifndef VORN_WALLET_OUTPUTCOIN_H
#define VORN_WALLET_OUTPUTCOIN_H

#include <amount.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <primitives/transaction.h>
#include <wallet/coinselection.h>

#include <memory>
#include <string>
#include <variant>

namespace wallet {

class CWalletTx;

/** A transparent output of a wallet transaction. Refers to the record: valid while the wallet lock is held. */
struct COutput {
    const CWalletTx* wallet_tx{nullptr};
    int i{0};
    int depth{0};
    //! Largest signed size of an input spending it; -1 when it cannot be spent or solved.
    int input_bytes{-1};
    bool spendable{false};
    bool solvable{false};
    //! Size estimates assume maximal signatures.
    bool use_max_sig{false};
    bool safe{false};
    //! The record's transaction id: the outpoint, known without reading the record.
    uint256 txid;
    //! Whether the record spends the wallet's own coins (its debit), as of the listing.
    bool from_me{false};

    /** "COutput(<txid>, <i>, <depth>) [<amount>]". */
    std::string ToString() const;
};

/** An MWEB coin of the wallet, with the address that received it. */
struct MWOutput {
    mw::Coin coin;
    int depth{0};
    StealthAddress address;
    const CWalletTx* wallet_tx{nullptr};
};

/**
 * One spendable output of either kind. An MWEB coin is held apart and shared
 * between copies (it does not change once listed), so a listing of many
 * transparent outputs stays small to build and to copy.
 */
class COutputCoin
{
public:
    COutputCoin(COutput output) : m_output(std::move(output)) {}
    COutputCoin(MWOutput output) : m_output(std::make_shared<const MWOutput>(std::move(output))) {}

    bool IsMWEB() const noexcept { return std::holds_alternative<std::shared_ptr<const MWOutput>>(m_output); }
    // REQUIRES: !IsMWEB().
    const COutput& GetOutput() const { return std::get<COutput>(m_output); }
    // REQUIRES: IsMWEB().
    const MWOutput& GetMWEBOutput() const { return *std::get<std::shared_ptr<const MWOutput>>(m_output); }

    const CWalletTx* GetWalletTx() const noexcept;
    int GetDepth() const noexcept;
    /** The output's value, or the coin's amount. */
    CAmount GetAmount() const;
    /** The outpoint, or the coin's output id. */
    OutputIndex GetIndex() const;
    /** Whether the record spends the wallet's own coins: kept by a transparent output, read for an MWEB coin. */
    bool FromMe() const;
    /** The selection coin: input_bytes copied from a transparent output, 0 for an MWEB coin. */
    CInputCoin GetInputCoin() const;

private:
    std::variant<COutput, std::shared_ptr<const MWOutput>> m_output;
};

} // namespace wallet

#endif // VORN_WALLET_OUTPUTCOIN_H
