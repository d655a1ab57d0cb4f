/*
 * Carries events from node code to whichever handlers are connected. Each event has a Connect
 * method that adds a handler to one signal and an Emit method that calls that signal's handlers
 * before returning. Message boxes and questions also bring back an answer, chosen by a custom
 * combiner; the others return nothing. The start-up reporting functions at the end go through the
 * shared g_node_ui object.
 */
#include <node/ui_interface.h>

#include <boost/signals2/optional_last_value.hpp>
#include <boost/signals2/signal.hpp>

// Built during static initialisation, so static initialisers in other source files cannot count on
// it existing yet.
CNodeUISignals g_node_ui;

namespace {

/** The answer of the last handler, false when none is connected. */
struct LastAnswerOrFalse {
    using result_type = bool;
    // Dereferencing the iterator is what calls a handler, so the loop must visit each one even
    // though only the final value is kept. Handlers answering true and then false give false.
    template <typename Iter>
    bool operator()(Iter first, Iter last) const
    {
        bool answer = false;
        for (; first != last; ++first) answer = *first;
        return answer;
    }
};

} // namespace

// Defined here so that the header needs only a forward declaration and its users do not pull in
// the signal templates.
struct CNodeUISignals::Signals {
    // The default combiner would return an optional that is empty without handlers; this one gives
    // a plain bool.
    boost::signals2::signal<MessageBoxFn, LastAnswerOrFalse> message_box;
    boost::signals2::signal<QuestionFn, LastAnswerOrFalse> question;
    boost::signals2::signal<ProgressFn> progress;
    boost::signals2::signal<InitMessageFn> init_message;
    boost::signals2::signal<BanListChangedFn> banned_list_changed;
    boost::signals2::signal<PeerCountChangedFn> peer_count_changed;
    boost::signals2::signal<P2PActiveChangedFn> p2p_active_changed;
    boost::signals2::signal<WarningsChangedFn> warnings_changed;
    // Both tip signals share a function type but are separate, so a block tip handler does not
    // hear of new headers.
    boost::signals2::signal<TipFn> block_tip;
    boost::signals2::signal<TipFn> header_tip;
};

CNodeUISignals::CNodeUISignals() : m_signals(std::make_unique<Signals>()) {}

// Defaulted here, not in the header, because the unique_ptr needs the complete Signals type to
// delete it.
CNodeUISignals::~CNodeUISignals() = default;

// Dropping the returned connection does not disconnect the handler; that takes an explicit
// disconnect or a scoped connection. The same holds for the other Connect methods.
boost::signals2::connection CNodeUISignals::ConnectMessageBox(std::function<MessageBoxFn> fn)
{
    return m_signals->message_box.connect(fn);
}

// An exception from a handler reaches the caller, and the handlers after it are not run.
bool CNodeUISignals::EmitMessageBox(const bilingual_str& message, const std::string& caption, unsigned int style)
{
    return m_signals->message_box(message, caption, style);
}

boost::signals2::connection CNodeUISignals::ConnectQuestion(std::function<QuestionFn> fn)
{
    return m_signals->question.connect(fn);
}

// Passes both texts so that each handler can pick the one it can present; the console handler uses
// the non-interactive one.
bool CNodeUISignals::EmitQuestion(const bilingual_str& message, const std::string& non_interactive_message, const std::string& caption,
                                  unsigned int style)
{
    return m_signals->question(message, non_interactive_message, caption, style);
}

boost::signals2::connection CNodeUISignals::ConnectProgress(std::function<ProgressFn> fn)
{
    return m_signals->progress.connect(fn);
}

void CNodeUISignals::EmitProgress(const std::string& title, int percent, bool resume_possible)
{
    m_signals->progress(title, percent, resume_possible);
}

boost::signals2::connection CNodeUISignals::ConnectInitMessage(std::function<InitMessageFn> fn)
{
    return m_signals->init_message.connect(fn);
}

void CNodeUISignals::EmitInitMessage(const std::string& message) { m_signals->init_message(message); }

boost::signals2::connection CNodeUISignals::ConnectBanListChanged(std::function<BanListChangedFn> fn)
{
    return m_signals->banned_list_changed.connect(fn);
}

// Carries no data, so a handler has to fetch the current bans itself.
void CNodeUISignals::EmitBanListChanged() { m_signals->banned_list_changed(); }

boost::signals2::connection CNodeUISignals::ConnectPeerCountChanged(std::function<PeerCountChangedFn> fn)
{
    return m_signals->peer_count_changed.connect(fn);
}

void CNodeUISignals::EmitPeerCountChanged(int new_count) { m_signals->peer_count_changed(new_count); }

boost::signals2::connection CNodeUISignals::ConnectP2PActiveChanged(std::function<P2PActiveChangedFn> fn)
{
    return m_signals->p2p_active_changed.connect(fn);
}

void CNodeUISignals::EmitP2PActiveChanged(bool active) { m_signals->p2p_active_changed(active); }
boost::signals2::connection CNodeUISignals::ConnectWarningsChanged(std::function<WarningsChangedFn> fn)
{
    return m_signals->warnings_changed.connect(fn);
}

// As with the ban list, handlers must read the new texts themselves.
void CNodeUISignals::EmitWarningsChanged() { m_signals->warnings_changed(); }

boost::signals2::connection CNodeUISignals::ConnectBlockTip(std::function<TipFn> fn) { return m_signals->block_tip.connect(fn); }

// The pointer is handed on as it is; ownership does not move to the handlers.
void CNodeUISignals::EmitBlockTip(SynchronizationState state, const CBlockIndex* tip) { m_signals->block_tip(state, tip); }

boost::signals2::connection CNodeUISignals::ConnectHeaderTip(std::function<TipFn> fn) { return m_signals->header_tip.connect(fn); }

void CNodeUISignals::EmitHeaderTip(SynchronizationState state, const CBlockIndex* header) { m_signals->header_tip(state, header); }

// The constant false lets a failing start-up step end with "return ReportInitError(...)". The
// handlers' answer is ignored.
bool ReportInitError(const bilingual_str& message)
{
    g_node_ui.EmitMessageBox(message, "", CNodeUISignals::MSG_ERROR);
    return false;
}

void ReportInitWarning(const bilingual_str& message) { g_node_ui.EmitMessageBox(message, "", CNodeUISignals::MSG_WARNING); }
