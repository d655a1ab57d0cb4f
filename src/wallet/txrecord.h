// Rows of a wallet's transaction history: what each part of a wallet
// transaction moved, its lazily computed status, and the builder that splits
// wallet transactions into rows.
#ifndef VORN_WALLET_TXRECORD_H
#define VORN_WALLET_TXRECORD_H

#include <amount.h>
#include <mw/models/crypto/Hash.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <uint256.h>
#include <wallet/transaction.h>

#include <univalue.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace wallet {

class CWallet;
enum isminetype : unsigned int;

enum class WalletTxRecordState : int32_t {
    Confirmed = 0,            //!< 6 or more confirmations, or a mature generated/HogEx row
    OpenUntilTime = 1,        //!< not final; the lock time is a time
    OpenForBlocks = 2,        //!< not final; the lock time is a height
    Unconfirmed = 3,          //!< depth 0
    Confirming = 4,           //!< depth 1 to 5
    Conflicted = 5,           //!< negative depth
    Abandoned = 6,            //!< depth 0 and marked abandoned
    Immature = 7,             //!< generated or HogEx outputs not yet mature
    GeneratedNotAccepted = 8, //!< immature generated or HogEx row outside the main chain
};

struct WalletTxRecordStatus {
    //! Trusted, and nothing in the transaction still waits to mature.
    bool counts_toward_balance{false};
    //! "%010d-%01d-%010u-%s": confirmation height, coinbase, receive time, component.
    std::string order_key;
    //! Blocks until a coinbase or HogEx output matures; set only while in the main chain.
    int32_t maturity_blocks{0};
    //! Unconfirmed until the first computation.
    WalletTxRecordState state{WalletTxRecordState::Unconfirmed};
    int64_t depth{0};
    //! OpenUntilTime: the lock time; OpenForBlocks: lock time minus the last processed height.
    int64_t open_until{0};
    //! The block the status was computed for; null until the first computation.
    uint256 evaluated_at;
    //! Set by a consumer to force the next update to recompute.
    bool refresh_requested{false};
};

/** What a status computation reads of the wallet's last processed block, taken once for any number of records. */
struct WalletTxRecordChainView {
    uint256 block_hash;
    int height{-1};
    //! The block is recent enough for lock times to count.
    bool recent{false};
};

/** Which part of a transaction a row stands for: an output position, an MWEB output id or a peg-out. */
using WalletTxRecordIndex = std::variant<int32_t, mw::Hash, PegoutIndex>;

/**
 * One row of a wallet's transaction history. Credits are positive, debits and
 * fees negative. Valid only while its wallet is loaded and its transaction
 * stays in mapWallet: the record owns neither.
 */
class WalletTxRecord
{
public:
    enum Type : int32_t {
        Other = 0,
        Generated = 1,
        SendToAddress = 2,
        SendToOther = 3,
        RecvWithAddress = 4,
        RecvFromOther = 5,
        SendToSelf = 6,
    };

    WalletTxRecord(const CWallet* wallet, const CWalletTx* wtx);
    WalletTxRecord(const CWallet* wallet, const CWalletTx* wtx, const OutputIndex& output_index);

    /** The MWEB record hash for a transaction without transparent inputs and outputs; else the txid. */
    const uint256& GetTxHash() const;
    int64_t GetTxTime() const;
    std::string GetType() const;
    /** The MWEB coin text for a transaction without transparent parts, else the transaction's debug text. */
    std::string GetTxString() const;
    /** The display text of the component index; empty without one. */
    std::string IndexText() const;

    /**
     * Recomputes the status for block_hash (the wallet's last processed block)
     * unless it is current. Never waits for the wallet lock: false when it is
     * held elsewhere. Throws NonFatalCheckError when the chain does not know
     * the wallet's last block.
     */
    bool UpdateStatusIfNeeded(const uint256& block_hash);

    /**
     * The wallet's last processed block as the status computation reads it;
     * nothing before the wallet has processed a block. The caller holds the
     * wallet lock. Throws NonFatalCheckError when the chain does not know it.
     */
    static std::optional<WalletTxRecordChainView> ChainViewOf(const CWallet& wallet);
    /** As UpdateStatusIfNeeded, for a view of the caller's, who holds the wallet lock. */
    bool UpdateStatusIfNeeded(const WalletTxRecordChainView& view);

    /** The row as "listwallettransactions" lists it. */
    UniValue ToJson() const;

    Type type{Other};
    std::string address;
    CAmount debit{0};
    CAmount credit{0};
    CAmount fee{0};
    bool involves_watch_only{false};
    WalletTxRecordStatus status;
    const CWallet* m_pWallet;
    const CWalletTx* m_wtx;
    std::optional<WalletTxRecordIndex> m_index;

private:
    /** The component part of the order key. */
    std::string IndexKey() const;
};

/** Splits wallet transactions into history rows. Callers hold the wallet lock for the whole call. */
class WalletTxRecordBuilder
{
public:
    explicit WalletTxRecordBuilder(const CWallet& wallet) : m_wallet(wallet) {}

    /** The rows of every wallet transaction, in mapWallet order. */
    std::vector<WalletTxRecord> BuildAll(isminetype filter) const;
    /** The rows of one transaction; with min_depth or label the rows that fail them are dropped. */
    std::vector<WalletTxRecord> BuildForTx(const CWalletTx& wtx, isminetype filter, const std::optional<int32_t>& min_depth,
                                           const std::optional<std::string>& label) const;
    void AppendTxRecords(std::vector<WalletTxRecord>& records, const CWalletTx& wtx, isminetype filter) const;

private:
    bool TouchesWallet(const CWalletTx& wtx) const;
    bool AllInputsOwned(const CWalletTx& wtx) const;
    bool AllOutputsOwned(const CWalletTx& wtx) const;
    void AppendReceived(std::vector<WalletTxRecord>& records, const CWalletTx& wtx, isminetype filter) const;
    void AppendSent(std::vector<WalletTxRecord>& records, const CWalletTx& wtx, isminetype filter) const;
    void AppendSelfTransfer(std::vector<WalletTxRecord>& records, const CWalletTx& wtx, isminetype filter) const;
    //! The address's text, as DestinationAddrToString gives it.
    std::string AddressText(const DestinationAddr& dest) const;
    DestinationAddr OutputAddress(const CTxOutput& output) const;
    isminetype OutputAddressOwned(const CTxOutput& output) const;

    const CWallet& m_wallet;
    //! Texts of the scripts met so far, by script bytes.
    mutable std::unordered_map<std::string, std::string> m_address_texts;
};

} // namespace wallet

#endif // VORN_WALLET_TXRECORD_H
