// One recipient row of the send page: address, label, amount, subtract-fee
// flag and a payment URI's message; the first row may stand for an MWEB
// peg-in or peg-out instead of an address.
#ifndef VORN_QT_SENDCOINSENTRY_H
#define VORN_QT_SENDCOINSENTRY_H

#include <amount.h>
#include <qt/sendcoinsrecipient.h>

#include <QStackedWidget>
#include <QString>

#include <string>
#include <vector>

class PlatformStyle;
class WalletModel;

namespace interfaces {
class Node;
}

namespace Ui {
class SendCoinsEntry;
}

class SendCoinsEntry : public QStackedWidget
{
    Q_OBJECT

public:
    explicit SendCoinsEntry(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~SendCoinsEntry() override;

    void attachWalletModel(WalletModel* model);
    /** Marks every bad field; false when the entry cannot be sent as it stands. */
    bool checkFields(interfaces::Node& node);
    SendCoinsRecipient recipientValue();
    void loadRecipient(const SendCoinsRecipient& recipient);
    void prefillAddress(const QString& address);
    void presetAmount(CAmount amount);
    /** True while no address stands in the entry; a label or message does not count. */
    bool isUnused() const;
    void focusAddress();
    /** Chains the entry's fields after prev; returns the last of them. */
    QWidget* chainTabOrder(QWidget* prev);
    /** The entry's controls in reading order: the Tab stops of its page. */
    std::vector<QWidget*> tabStops() const;
    /** A non-empty address makes the entry a peg-in to it; an empty one makes it ordinary. */
    void showPegInAddress(const QString& address);
    void markPegOut(bool on);
    /** The label of the address in the address book, put into the label field; false when there is none. */
    bool fillLabelFromBook(const QString& address);

public Q_SLOTS:
    void clear();
    void checkSubtractFeeFromAmount();

Q_SIGNALS:
    void removeEntry(SendCoinsEntry* entry);
    void useAvailableBalance(SendCoinsEntry* entry);
    void payAmountChanged();
    void subtractFeeFromAmountChanged();

private Q_SLOTS:
    void deleteClicked();
    void useAvailableBalanceClicked();
    void on_payTo_textChanged(const QString& address);
    void on_addressBookButton_clicked();
    void on_pasteButton_clicked();
    void updateDisplayUnit();

private:
    bool normalMode() const { return m_peg_in_target.empty() && !m_peg_out_mode; }
    void showFixedText(const QString& text);

    SendCoinsRecipient m_stored_recipient;
    Ui::SendCoinsEntry* ui;
    WalletModel* m_model{nullptr};
    const PlatformStyle* m_platform_style;
    std::string m_peg_in_target;
    bool m_peg_out_mode{false};
};

#endif // VORN_QT_SENDCOINSENTRY_H
