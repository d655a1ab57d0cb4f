// One loaded wallet in the GUI: the wallet's signals turned into calls on the
// GUI thread, balances kept fresh by a poll that never waits for the wallet
// lock, the encryption state and unlock scopes, the steps of a send, and all
// that the pages and dialogs read of the wallet or ask it to do (they reach
// the wallet through this model only).
#ifndef VORN_QT_WALLETMODEL_H
#define VORN_QT_WALLETMODEL_H

#include <amount.h>
#include <interfaces/wallet.h>
#include <primitives/transaction.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/transferkind.h>
#include <qt/wallettablesource.h>
#include <support/allocators/secure.h>
#include <uint256.h>

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AddressTableModel;
class ClientModel;
class OptionsModel;
class PlatformStyle;
class RecentRequestsTableModel;
class TransactionTableModel;

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

namespace interfaces {
class Handler;
class Node;
} // namespace interfaces

namespace wallet {
class CoinSelectionControl;
} // namespace wallet

/** The recipients of one send, with the transaction made for them and its fee. */
class PreparedSend
{
public:
    explicit PreparedSend(const QList<SendCoinsRecipient>& recipients);

    QList<SendCoinsRecipient> recipientList() const { return m_recipients; }
    CTransactionRef& transactionRef() { return m_transaction; }
    const CTransactionRef& transaction() const { return m_transaction; }
    /** Virtual size of the transaction; 0 without one. */
    int64_t virtualSize() const;
    CAmount feeAmount() const { return m_fee; }
    void setFeeAmount(CAmount fee) { m_fee = fee; }
    CAmount recipientsTotal() const;
    /**
     * Rewrites each recipient's amount with what the transaction pays it:
     * outputs in order, skipping change and peg-in outputs, then the peg-outs.
     */
    void takeAmountsFromTransaction(interfaces::Wallet& wallet);

private:
    QList<SendCoinsRecipient> m_recipients;
    CTransactionRef m_transaction;
    CAmount m_fee{0};
};

/** What the confirmation of a prepared send shows, for the send page to word and lay out. */
struct SendConfirmation {
    //! As the transaction pays them, peg recipients with the destinations they were given.
    QList<SendCoinsRecipient> recipients;
    //! Other wallets are loaded: the lines name the wallet the coins come from.
    bool several_wallets{false};
    QString wallet_name;
    //! The wallet has no private keys: the send becomes an unsigned proposal.
    bool unsigned_proposal{false};
    CAmount fee{0};
    int64_t virtual_size{0};
    //! What the recipients receive plus the fee.
    CAmount total{0};
    TransferKind kind{TransferKind::Canonical};
};

class WalletModel : public QObject, public WalletTableSource
{
    Q_OBJECT

public:
    //! When the history's rows are read: before the constructor returns, or on a thread of their own from
    //! startHistoryRead on, after the first balances (the window shows the wallet while they are read; the history
    //! lists them when read).
    enum class HistoryRead { Now, Beside };
    WalletModel(std::unique_ptr<interfaces::Wallet> wallet, ClientModel& client_model,
                const PlatformStyle* platform_style, QObject* parent = nullptr, HistoryRead history_read = HistoryRead::Now);
    ~WalletModel() override;

    enum SendStatus {
        Ok = 0,
        BadAmount = 1,
        BadAddress = 2,
        ExceedsBalance = 3,
        ExceedsBalanceWithFee = 4,
        RepeatedAddress = 5,
        CreationFailed = 6,
        FeeTooHigh = 7,
        RequestExpired = 8,
        //! A peg-in or peg-out while MWEB is not active at the tip.
        MwebInactive = 9,
        //! The wallet could not store the transaction; the outcome's detail holds its message.
        CommitFailed = 10,
    };

    enum EncryptionState {
        Unencrypted = 0,
        Locked = 1,
        Unlocked = 2,
    };

    /** The result of preparing or committing a send; the detail text is the wallet's message of a failed commit. */
    struct SendOutcome {
        SendOutcome(SendStatus status_in = Ok, const QString& detail_in = QString())
            : status(status_in), detail(detail_in)
        {
        }
        SendStatus status;
        QString detail;
    };

    /**
     * Keeps the wallet unlocked for one operation: a wallet that the scope had
     * to unlock is locked again when the last holder of the scope ends.
     */
    class UnlockScope
    {
    public:
        UnlockScope(WalletModel* wallet, bool valid, bool relock);
        ~UnlockScope();
        UnlockScope(const UnlockScope& other);
        UnlockScope(UnlockScope&& other) noexcept;
        UnlockScope& operator=(const UnlockScope& other);
        UnlockScope& operator=(UnlockScope&& other) noexcept;

        bool isValid() const { return m_valid; }

    private:
        /** Locks the wallet again when this holder has the duty to. */
        void release();
        /** Takes the other's state and its duty to relock. */
        void takeFrom(const UnlockScope& other);

        WalletModel* m_wallet;
        bool m_valid;
        mutable bool m_relock;
    };

    interfaces::Wallet& walletInterface() const override { return *m_wallet; }
    interfaces::Node& nodeInterface() const override { return m_node; }
    OptionsModel* sharedOptionsModel() const override { return m_options_model; }
    AddressTableModel* addressBookModel() const override { return m_address_book_model; }
    TransactionTableModel* historyTableModel() const { return m_history_model; }
    RecentRequestsTableModel* requestsTableModel() const { return m_requests_model; }

    /** Replaces the client model; without one the balance poll stops. */
    void attachClientModel(ClientModel* client_model);
    /** The client model's cached tip, all zero without a client model. */
    uint256 lastProcessedBlock() const override;
    int tipHeightOf(const uint256& block_hash) const override;

    EncryptionState encryptionState() const;
    bool encryptWithPassphrase(bool encrypt, const SecureString& passphrase);
    bool setLockState(bool locked, const SecureString& passphrase = SecureString());
    bool replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase);
    /** Asks for the passphrase (requireUnlock) when the wallet is locked. */
    UnlockScope beginUnlockScope();
    bool runUnlocked(const std::function<void()>& step) override;

    bool addressTextIsValid(const QString& address) const override;
    std::vector<std::string> storedReceiveRequests() const override;
    /** Stores the record under "rr<id>" for the address; an empty record erases it. */
    bool writeReceiveRequest(const std::string& address, int64_t id, const std::string& record) override;

    // What the pages and dialogs read of the wallet and ask it to do.

    /** The wallet's balances: the last ones computed while the tip has not moved and no transaction changed. */
    interfaces::WalletBalances currentBalances();
    bool privateKeysDisabled() const;
    bool usesLegacyKeys() const;
    bool allManagersHD() const;
    bool hasWatchOnlyScripts() const;
    bool canProvideAddresses() const;
    OutputType defaultAddressType() const;
    /** The wallet's MWEB address that peg-ins pay; false when it cannot derive it (a locked wallet). */
    bool pegInAddress(StealthAddress& address) const;
    bool isSpendableDestination(const CTxDestination& dest) const;
    SigningResult signMessage(const std::string& message, const PKHash& pkhash, std::string& signature) const;
    TransactionError fillPsbt(int sighash_type, bool sign, bool bip32derivs, PartiallySignedTransaction& psbt,
                              bool& complete, int* n_signed = nullptr) const;

    CAmount spendableAmount(const wallet::CoinSelectionControl& coin_control) const;
    /** The fee the wallet requires at least for a transaction of the size. */
    CAmount requiredFee(unsigned int tx_bytes) const;
    /** The fee the wallet would pay for a transaction of the size under the control. */
    CAmount minimumFee(unsigned int tx_bytes, const wallet::CoinSelectionControl& coin_control, int* returned_target,
                       FeeReason* reason) const;
    unsigned int defaultConfirmationTarget() const;
    /** The highest fee a send may pay. */
    CAmount maximumFee() const;

    interfaces::Wallet::CoinsList coinsByDestination() const;
    std::vector<interfaces::WalletTxOut> outputRows(const std::vector<OutputIndex>& outputs) const;
    bool findMwebCoin(const mw::Hash& output_id, mw::Coin& coin) const;
    bool lookupPublicKey(const CScript& script, const CKeyID& key_id, CPubKey& pub_key) const;
    bool isOutputLocked(const OutputIndex& output) const;
    void lockOutput(const OutputIndex& output);
    void unlockOutput(const OutputIndex& output);
    std::vector<OutputIndex> lockedOutputs() const;

    bool canAbandonTransaction(const uint256& txid) const;
    bool abandonTransaction(const uint256& txid);
    bool canBumpFee(const uint256& txid) const;
    bool canRebroadcast(const uint256& txid) const;
    bool rebroadcastTransaction(const uint256& txid);

    /** The wallet's name as the node knows it (empty for the default wallet). */
    std::string walletName() const;
    bool backupToFile(const std::string& path);
    void abortRescan();
    /** Unloads the wallet from the node, which then no longer loads it on start. */
    bool unloadWallet();

    /**
     * A new address-book model (key-hash addresses only when asked) takes the
     * place of the current one; the old one stays a child and gets no more updates.
     */
    void rebuildAddressBookModel(bool key_hash_only);

    QString walletNameText() const;
    QString titleText() const;
    bool severalWalletsLoaded() const;
    static bool walletsAllowed();

    /**
     * Checks the recipients and has the wallet create the transaction into
     * send; the coin control is copied and adapted to peg-ins and peg-outs.
     */
    SendOutcome prepareSend(PreparedSend& send, const wallet::CoinSelectionControl& coin_control);
    /**
     * Readies a send of the recipients for its confirmation, with the wallet
     * unlocked for it (asking for the passphrase): a peg-in recipient gets the
     * wallet's peg-in address, a peg-out recipient a bech32 destination reserved
     * for it, then the transaction is prepared (prepareSend). Null, with nothing
     * prepared, when the wallet stayed locked or a peg destination could not be
     * had; else the send, with the outcome of its preparation.
     */
    std::unique_ptr<PreparedSend> readySend(QList<SendCoinsRecipient> recipients,
                                            const wallet::CoinSelectionControl& coin_control, SendOutcome& outcome);
    /** What the confirmation of the prepared send shows. */
    SendConfirmation confirmationOf(const PreparedSend& send) const;
    /** Stores and relays the prepared transaction, records the recipients, emits coinsSent per recipient. */
    SendOutcome commitSend(PreparedSend& send);

    /**
     * Replaces the unconfirmed transaction by one paying a higher fee, after
     * the user confirmed the fees and the wallet was unlocked; a wallet
     * without private keys puts the unsigned replacement on the clipboard as
     * a PSBT instead. new_txid is written only when a replacement was committed.
     */
    bool increaseTransactionFee(const uint256& txid, uint256& new_txid);

    /** Publishes the balances when one of the six amounts differs from the cached ones. */
    void publishBalancesIfChanged(const interfaces::WalletBalances& balances);

    /**
     * From the thread that changed a wallet transaction: posts updateTransaction to the GUI thread unless one
     * already waits there, so a burst of notifications costs the GUI thread one update and one balance read.
     */
    void queueTransactionUpdate();

Q_SIGNALS:
    void balanceChanged(const interfaces::WalletBalances& balances);
    void encryptionStatusChanged();
    void requireUnlock();
    void message(const QString& title, const QString& message, unsigned int style);
    void coinsSent(WalletModel* wallet, SendCoinsRecipient recipient, QByteArray transaction);
    void showProgress(const QString& title, int nProgress);
    void notifyWatchonlyChanged(bool fHaveWatchonly);
    void unload();
    void canGetAddressesChanged();

public Q_SLOTS:
    /** Starts the 250 ms balance poll. */
    void startPollBalance();
    /** Starts the history's read beside (HistoryRead::Beside): called once the wallet's pages are set up, which it
     * would otherwise keep waiting for the wallet lock. */
    void startHistoryRead();
    void updateStatus();
    void updateTransaction();
    void updateAddressBook(const QString& address, const QString& label, bool isMine, const QString& purpose,
                           int status);
    void updateWatchOnlyFlag(bool fHaveWatchonly);
    /** One poll tick: reads the balances, without waiting for the wallet lock, when the tip moved or was forced. */
    void pollBalanceChanged();

private:
    void attachWalletSignals();
    void detachWalletSignals();

    std::unique_ptr<interfaces::Wallet> m_wallet;
    std::unique_ptr<interfaces::Handler> m_handler_unload;
    std::unique_ptr<interfaces::Handler> m_handler_status;
    std::unique_ptr<interfaces::Handler> m_handler_address_book;
    std::unique_ptr<interfaces::Handler> m_handler_transaction;
    std::unique_ptr<interfaces::Handler> m_handler_progress;
    std::unique_ptr<interfaces::Handler> m_handler_watch_only;
    std::unique_ptr<interfaces::Handler> m_handler_address_supply;
    ClientModel* m_client_model;
    interfaces::Node& m_node;
    bool m_have_watch_only{false};
    bool m_force_balance_check{false};
    //! An updateTransaction call is posted and has not run yet.
    std::atomic<bool> m_transaction_update_queued{false};
    OptionsModel* m_options_model;
    AddressTableModel* m_address_book_model{nullptr};
    TransactionTableModel* m_history_model{nullptr};
    RecentRequestsTableModel* m_requests_model{nullptr};
    interfaces::WalletBalances m_cached_balances;
    EncryptionState m_reference_encryption_state{Unencrypted};
    QTimer* m_poll_timer;
    uint256 m_cached_tip;

    /** Keeps balances computed at the wallet's block: published when they changed, confirmations refreshed. */
    void takeBalances(const interfaces::WalletBalances& balances, const uint256& block_hash);
    /**
     * Waits for the balances read while the model was being set up, keeps and returns them; none when that read
     * found the wallet busy, a transaction changed or the tip moved since (the read may predate either), or it was
     * taken already.
     */
    std::optional<interfaces::WalletBalances> takeFirstBalances();

    //! Balances read by tryBalanceSummary on another thread.
    struct BalanceRead {
        bool read{false};
        interfaces::WalletBalances balances;
        uint256 block_hash;
    };
    //! The first read of the balances, on a thread of its own while the history's rows are listed and the pages
    //! set up (the wallet lock is free by then); declared after m_wallet, which it uses, to end before it.
    std::future<BalanceRead> m_first_balances;
};

Q_DECLARE_METATYPE(interfaces::WalletBalances)

#endif // VORN_QT_WALLETMODEL_H
