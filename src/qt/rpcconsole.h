// The node's debug window: node facts, the RPC console (command line, output,
// history, font size, wallet choice), the traffic graph, and the peers and
// bans tab.
#ifndef VORN_QT_RPCCONSOLE_H
#define VORN_QT_RPCCONSOLE_H

#include <interfaces/node.h>
#include <qt/rpcconsole_line.h>

#include <QByteArray>
#include <QDateTime>
#include <QItemSelection>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include <cstdint>
#include <string>

class ClientModel;
class PlatformStyle;
class QtRPCTimerInterface;
class WalletModel;
// Forward declarations suffice for these types because the header uses them only through pointers;
// code that dereferences one must include its full definition.
struct PeerStatsRecord;

namespace Ui {
// A different class from the global RPCConsole below, with the same name kept apart by the
// namespace; the window reaches it through its ui pointer.
class RPCConsole;
}

QT_BEGIN_NAMESPACE
class QCompleter;
class QEvent;
class QKeyEvent;
class QMenu;
class QResizeEvent;
class QShowEvent;
class QHideEvent;
QT_END_NAMESPACE

class RPCConsole : public QWidget, public RPCConsoleLine
{
    Q_OBJECT

public:
    explicit RPCConsole(interfaces::Node& node, const PlatformStyle* platform_style, QWidget* parent = nullptr);
    // Defined out of line because Ui::RPCConsole is incomplete here, and deleting an object
    // through a pointer to an incomplete type can skip its destructor.
    ~RPCConsole() override;

    void attachClientModel(ClientModel* model = nullptr, int bestblock_height = 0, int64_t bestblock_date = 0,
                           double verification_progress = 0.0);
    void registerWalletChoice(WalletModel* wallet_model);
    void unregisterWalletChoice(WalletModel* wallet_model);

    // Unscoped, so a value converts to the int category of message() without a cast: MC_ERROR
    // passes as 0 and CMD_ERROR as 4.
    enum MessageClass { MC_ERROR, MC_DEBUG, CMD_REQUEST, CMD_REPLY, CMD_ERROR };

    enum class TabTypes { InfoTab = 0, ConsoleTab = 1, TrafficTab = 2, PeersTab = 3 };

    QString tabCaption(TabTypes tab_type) const;
    QKeySequence tabShortcut(TabTypes tab_type) const;

    /** The command history, oldest first. */
    const QStringList& commandHistory() const { return m_history; }
    int consoleFontSize() const { return m_console_font_size; }

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

Q_SIGNALS:
    // If this is delivered through a queued connection, Qt copies the command string but only the
    // wallet's address, so the wallet must still exist when the receiver runs.
    void cmdRequest(const QString& command, const WalletModel* wallet_model);

private Q_SLOTS:
    // Slots named on_object_signal match the pattern that Qt's connectSlotsByName looks up at run
    // time, so renaming a slot or its widget can drop the connection without a compile error.
    void on_lineEdit_returnPressed();
    void on_tabWidget_currentChanged(int index);
    void on_openDebugLogfileButton_clicked();
    void on_sldGraphRange_valueChanged(int value);
    void updateTrafficStats(quint64 totalBytesIn, quint64 totalBytesOut);
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showPeersTableContextMenu(const QPoint& point);
    void showBanTableContextMenu(const QPoint& point);
    void showOrHideBanTableIfRequired();
    void clearSelectedNode();

public Q_SLOTS:
    void clear(bool clearHistory = true);
    void fontBigger();
    void fontSmaller();
    void setFontSize(int newSize);
    // Forwards with html set to false: message(MC_ERROR, "x") becomes message(0, "x", false).
    void message(int category, const QString& msg) { message(category, msg, false); }
    void message(int category, const QString& message, bool html);
    void setNumConnections(int count);
    void setNetworkActive(bool networkActive);
    void setNumBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, bool headers);
    void setMempoolSize(long numberOfTxs, size_t dynUsage);
    void browseHistory(int offset);
    void scrollToEnd();
    void peerSelected(const QItemSelection& selected, const QItemSelection& deselected);
    void peerLayoutAboutToChange();
    void peerLayoutChanged();
    void disconnectSelectedNode();
    void banSelectedNode(int bantime);
    void unbanSelectedNode();
    // The enum is qualified because Qt's string-based connections compare parameter types as text,
    // without resolving scopes.
    void setTabFocus(RPCConsole::TabTypes tab_type);
    void updateAlerts(const QString& warnings);

private:
    void applyTrafficGraphRange(int mins);
    void refreshConnectionLabel();
    void showPeerDetails(const PeerStatsRecord* stats);
    /** Gives the peer detail pane the width of its rows, as far as the peer table can spare it. */
    void widenDetailPane();
    /** Width in pixels of the console's time column at a font size in points. */
    static int timeColumnWidth(int point_size);
    void launchExecutor();
    /** The linked Berkeley DB's version text; the form's "N/A" stays while no wallet client reports one. */
    void showBerkeleyVersion();

    // Held by reference, so the node must outlive this window.
    interfaces::Node& m_node;
    Ui::RPCConsole* const ui;
    ClientModel* clientModel{nullptr};
    QStringList m_history;
    int m_history_cursor{0};
    QString m_text_before_browsing;
    // Ids rather than rows, since a layout change can move a peer to another row.
    QList<NodeId> m_remembered_peer_ids;
    const PlatformStyle* const platformStyle;
    QtRPCTimerInterface* rpcTimerInterface{nullptr};
    QMenu* peersTableContextMenu{nullptr};
    QMenu* banTableContextMenu{nullptr};
    // Zero until a size is stored, and consoleFontSize() returns that zero as it stands.
    int m_console_font_size{0};
    QCompleter* autoCompleter{nullptr};
    // Qt requires a thread to have finished before its QThread is destroyed; this member goes
    // right after the destructor body, so a started thread must have stopped by then.
    QThread thread;
    WalletModel* m_last_wallet_model{nullptr};
};

#endif // VORN_QT_RPCCONSOLE_H
