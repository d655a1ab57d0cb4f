// Signals through which node code reaches whoever shows things to the user
// (the GUI or the console handlers). Handlers run on the raising thread.
#ifndef VORN_NODE_UI_INTERFACE_H
#define VORN_NODE_UI_INTERFACE_H

#include <util/translation.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CBlockIndex;

/** The synchronisation phase passed with the tip signals. */
enum class SynchronizationState {
    //! Initial download while a reindex runs.
    SYNC_REINDEX = 0,
    //! Initial download.
    SYNC_INITIAL_DOWNLOAD = 1,
    //! Past initial download.
    SYNC_DONE = 2,
};

namespace boost {
namespace signals2 {
class connection;
} // namespace signals2
} // namespace boost

/** The node's user-interface signals. */
class CNodeUISignals
{
public:
    /** Style word of a message box: icon bits, button bits, modal and secure flags. */
    enum MessageStyle : uint32_t {
        ICON_INFORMATION = 0,
        ICON_WARNING = (1U << 0),
        ICON_ERROR = (1U << 1),
        ICON_MASK = (ICON_INFORMATION | ICON_WARNING | ICON_ERROR),

        BTN_OK = 0x00000400U,
        BTN_YES = 0x00004000U,
        BTN_NO = 0x00010000U,
        BTN_ABORT = 0x00040000U,
        BTN_RETRY = 0x00080000U,
        BTN_IGNORE = 0x00100000U,
        BTN_CLOSE = 0x00200000U,
        BTN_CANCEL = 0x00400000U,
        BTN_DISCARD = 0x00800000U,
        BTN_HELP = 0x01000000U,
        BTN_APPLY = 0x02000000U,
        BTN_RESET = 0x04000000U,
        BTN_MASK = (BTN_OK | BTN_YES | BTN_NO | BTN_ABORT | BTN_RETRY | BTN_IGNORE | BTN_CLOSE | BTN_CANCEL |
                    BTN_DISCARD | BTN_HELP | BTN_APPLY | BTN_RESET),

        MODAL = 0x10000000U,
        SECURE = 0x40000000U,

        MSG_INFORMATION = ICON_INFORMATION,
        MSG_WARNING = (ICON_WARNING | BTN_OK | MODAL),
        MSG_ERROR = (ICON_ERROR | BTN_OK | MODAL),
    };

    using MessageBoxFn = bool(const bilingual_str& message, const std::string& caption, unsigned int style);
    using QuestionFn = bool(const bilingual_str& message, const std::string& non_interactive_message, const std::string& caption,
                            unsigned int style);
    using ProgressFn = void(const std::string& title, int percent, bool resume_possible);
    using InitMessageFn = void(const std::string& message);
    using BanListChangedFn = void();
    using PeerCountChangedFn = void(int new_count);
    using P2PActiveChangedFn = void(bool active);
    using WarningsChangedFn = void();
    using TipFn = void(SynchronizationState state, const CBlockIndex* tip);

    CNodeUISignals();
    ~CNodeUISignals();
    CNodeUISignals(const CNodeUISignals&) = delete;
    CNodeUISignals& operator=(const CNodeUISignals&) = delete;

    boost::signals2::connection ConnectMessageBox(std::function<MessageBoxFn> fn);

    /** Runs the message-box handlers; the last handler's answer, false without handlers. */
    bool EmitMessageBox(const bilingual_str& message, const std::string& caption, unsigned int style);

    /** A yes/no question; the last handler's answer, false (no) without handlers. */
    boost::signals2::connection ConnectQuestion(std::function<QuestionFn> fn);
    bool EmitQuestion(const bilingual_str& message, const std::string& non_interactive_message, const std::string& caption,
                      unsigned int style);

    boost::signals2::connection ConnectProgress(std::function<ProgressFn> fn);
    void EmitProgress(const std::string& title, int percent, bool resume_possible);

    /** Start-up progress text. */
    boost::signals2::connection ConnectInitMessage(std::function<InitMessageFn> fn);
    void EmitInitMessage(const std::string& message);

    /** The number of peer connections changed. */
    boost::signals2::connection ConnectPeerCountChanged(std::function<PeerCountChangedFn> fn);
    void EmitPeerCountChanged(int new_count);

    /** Peer-to-peer networking was switched on or off. */
    boost::signals2::connection ConnectP2PActiveChanged(std::function<P2PActiveChangedFn> fn);
    void EmitP2PActiveChanged(bool active);
    /** The warning texts changed. */
    boost::signals2::connection ConnectWarningsChanged(std::function<WarningsChangedFn> fn);
    void EmitWarningsChanged();

    /** A new active tip. */
    boost::signals2::connection ConnectBlockTip(std::function<TipFn> fn);
    void EmitBlockTip(SynchronizationState state, const CBlockIndex* tip);

    /** A new best header. */
    boost::signals2::connection ConnectHeaderTip(std::function<TipFn> fn);
    void EmitHeaderTip(SynchronizationState state, const CBlockIndex* header);

    /** Bans were added, lifted, cleared or expired. */
    boost::signals2::connection ConnectBanListChanged(std::function<BanListChangedFn> fn);
    void EmitBanListChanged();

private:
    struct Signals;
    std::unique_ptr<Signals> m_signals;
};

/** The process-wide signals object. */
extern CNodeUISignals g_node_ui;

/** Raises the message box on g_node_ui. */
inline bool EmitMessageBox(const bilingual_str& message, const std::string& caption, unsigned int style)
{
    return g_node_ui.EmitMessageBox(message, caption, style);
}

/** Raises the progress signal on g_node_ui (percent 0-100). */
inline void EmitProgress(const std::string& title, int percent, bool resume_possible)
{
    g_node_ui.EmitProgress(title, percent, resume_possible);
}

inline void EmitWarningsChanged() { g_node_ui.EmitWarningsChanged(); }
inline void EmitBlockTip(SynchronizationState state, const CBlockIndex* tip) { g_node_ui.EmitBlockTip(state, tip); }
inline void EmitHeaderTip(SynchronizationState state, const CBlockIndex* header) { g_node_ui.EmitHeaderTip(state, header); }

/** Shows a start-up error (empty caption, error style). Always false. */
bool ReportInitError(const bilingual_str& message);
/** Shows a start-up warning (empty caption, warning style); start-up goes on. */
void ReportInitWarning(const bilingual_str& message);

#endif // VORN_NODE_UI_INTERFACE_H
