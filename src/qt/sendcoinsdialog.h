// The send page of one wallet: a column of recipient entries, the coin
// control panel, MWEB peg-in and peg-out, the fee section and the send flow
// that prepares, confirms and commits a transaction (or, for a wallet without
// private keys, hands out an unsigned one).
#ifndef VORN_QT_SENDCOINSDIALOG_H
#define VORN_QT_SENDCOINSDIALOG_H

#include <amount.h>
#include <interfaces/wallet.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/walletmodel.h>
#include <uint256.h>

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class ClientModel;
class PlatformStyle;
class SendCoinsEntry;
enum class SynchronizationState;

namespace wallet {
class CoinSelectionControl;
}

namespace Ui {
class SendCoinsDialog;
}

/** Seconds the Yes button of the confirmation stays disabled. */
static constexpr int CONFIRM_COUNTDOWN_SECONDS = 3;

class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~SendCoinsDialog() override;

    void attachClientModel(ClientModel* client_model);
    void attachWalletModel(WalletModel* model);

    /** Chains the page's widgets after prev; returns the last of them. */
    QWidget* chainTabOrder(QWidget* prev);
    /** Every control of the page in reading order: Tab visits each once and comes back to the first. */
    std::vector<QWidget*> tabStops() const;

    void prefillAddress(const QString& address);
    void pasteRecipient(const SendCoinsRecipient& recipient);
    /** Fills an entry from the request unless a send is being confirmed; always true. */
    bool acceptPaymentRequest(const SendCoinsRecipient& recipient);

    /** Writes the fee choice of the section into the control. */
    void fillCoinSelection(wallet::CoinSelectionControl& control);
    /** The confirmation target of a selector index, clamped to the list. */
    static int targetAtIndex(int index);
    /** The first selector index whose target is at least the given one; the last when none is. */
    static int indexForTarget(int target);

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;
    SendCoinsEntry* addEntry();
    void updateTabsAndLabels();
    void setBalance(const interfaces::WalletBalances& balances);

Q_SIGNALS:
    void coinsSent(const uint256& txid);
    void message(const QString& title, const QString& message, unsigned int style);

private Q_SLOTS:
    void on_sendButton_clicked();
    void on_buttonChooseFee_clicked();
    void on_buttonMinimizeFee_clicked();
    void removeEntry(SendCoinsEntry* entry);
    void useAvailableBalance(SendCoinsEntry* entry);
    void updateDisplayUnit();
    void coinControlFeatureChanged(bool on);
    void coinControlButtonClicked();
    void coinControlChangeChecked(int state);
    void coinControlChangeEdited(const QString& text);
    void coinControlUpdateLabels();
    void coinControlClipboardQuantity();
    void coinControlClipboardAmount();
    void coinControlClipboardFee();
    void coinControlClipboardAfterFee();
    void coinControlClipboardBytes();
    void coinControlClipboardLowOutput();
    void coinControlClipboardChange();
    void mwebFeatureChanged(bool on);
    void mwebPegInButtonClicked(bool checked);
    void mwebPegOutButtonClicked(bool checked);
    void updateFeeSectionControls();
    void updateNumberOfBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, bool headers,
                              SynchronizationState sync_state);
    void updateSmartFeeLabel();
    void updatePegInButton();

protected:
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;

private:
    bool hasOptions() const;
    /** The first entry that is not being removed; the peg buttons act on it. */
    SendCoinsEntry* firstEntry() const;
    int visibleEntryCount() const;
    /** The single unused entry when there is one, else a new one; null while peg-out refuses new entries. */
    SendCoinsEntry* entryToFill();
    /** Checks the entries and prepares the send; false ends the flow (any message already shown). */
    bool composeConfirmation(QString& question, QString& informative, QString& detailed);
    /** What kind of transfer the send is and its cost; empty for a canonical payment. */
    QString transferLine(const SendConfirmation& confirmation) const;
    /** The confirmation's question and, for several recipients, their list in the details. */
    void wordConfirmation(const SendConfirmation& confirmation, QString& question, QString& informative,
                          QString& detailed) const;
    void reportSendStatus(const WalletModel::SendOutcome& outcome, const QString& fee_text);
    /** Puts the unsigned transaction on the clipboard and offers to save it; false when the flow failed. */
    bool produceUnsignedProposal();
    void collapseFeeSection(bool collapse);
    void refreshCollapsedFeeText();
    void saveFeeSettings();
    int displayUnit() const;
    //! Brings the estimate and the peg-in button up to the tips they missed while the page was covered.
    void applyMissedTips();

    Ui::SendCoinsDialog* ui;
    ClientModel* m_client_model{nullptr};
    WalletModel* m_wallet_model{nullptr};
    std::unique_ptr<wallet::CoinSelectionControl> m_coin_selection;
    std::unique_ptr<PreparedSend> m_current_transaction;
    bool m_accepting_recipients{true};
    bool m_fee_section_collapsed{true};
    //! Tips came while another page of the window covered this one: the estimate, the peg-in button are out of date.
    bool m_missed_fee_tip{false};
    bool m_missed_peg_tip{false};
    const PlatformStyle* m_platform_style;
};

#endif // VORN_QT_SENDCOINSDIALOG_H
