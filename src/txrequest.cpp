/*
 * Keeps announcements in one multi-index container, sorted by peer, by hash and by time, and uses
 * neighbouring entries in those orders to choose one peer per hash. DueRequests first moves the
 * clock, which promotes due candidates and expires overdue requests, and then lists the peer's
 * selected announcements. Listing them does not mark them, so the caller reports each request with
 * NoteRequested and each answer with NoteResponse. Completing a selected announcement hands the
 * hash to the best ready candidate of another peer. The public class forwards to Impl, which also
 * keeps per-peer counts in step with the container.
 */
#include <txrequest.h>

#include <crypto/common.h>
#include <crypto/siphash.h>
#include <random.h>
#include <util/check.h>

#include <boost/multi_index/indexed_by.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

namespace {

// The numeric order is part of the by-hash sort key: within a hash, ready candidates sit directly
// before the selected announcement and completed ones come last. PromoteCandidateReady,
// ChangeAndReselect and IsOnlyNonCompleted read neighbouring entries on that basis, so renumbering
// the states would break them.
enum class State : uint8_t {
    CANDIDATE_DELAYED = 0, //!< requestable from m_time on
    CANDIDATE_READY = 1,   //!< requestable now, another announcement of the hash is selected
    CANDIDATE_BEST = 2,    //!< the selected candidate of its hash
    REQUESTED = 3,         //!< requested, waiting for an answer until m_time
    COMPLETED = 4,         //!< answered, expired or given up
};

using SequenceNumber = uint64_t;

// One peer's announcement of one hash. Its state and time feed the sort keys, so a stored
// announcement is changed through Impl::Modify, which re-sorts it and corrects the peer's counts.
struct Announcement {
    const uint256 m_hash;
    // Earliest request time while a candidate; NoteRequested overwrites it with the expiry of the
    // request.
    std::chrono::microseconds m_time;
    const NodeId m_peer;
    const SequenceNumber m_sequence : 59;
    const bool m_preferred : 1;
    // Not part of any sort key, so a txid and a witness id with equal bytes count as the same
    // hash.
    const bool m_is_wtxid : 1;
    uint8_t m_state : 3;

    State GetState() const { return static_cast<State>(m_state); }
    void SetState(State s) { m_state = static_cast<uint8_t>(s); }
    bool IsSelected() const { return GetState() == State::CANDIDATE_BEST || GetState() == State::REQUESTED; }
    bool IsWaiting() const { return GetState() == State::REQUESTED || GetState() == State::CANDIDATE_DELAYED; }
    bool IsSelectable() const { return GetState() == State::CANDIDATE_READY || GetState() == State::CANDIDATE_BEST; }

    Announcement(const GenTxid& gtxid, NodeId peer, bool preferred, std::chrono::microseconds reqtime, SequenceNumber seq)
        : m_hash(gtxid.GetHash()), m_time(reqtime), m_peer(peer), m_sequence(seq), m_preferred(preferred),
          m_is_wtxid(gtxid.IsWtxid()), m_state(static_cast<uint8_t>(State::CANDIDATE_DELAYED)) {}
};

using Priority = uint64_t;

/** Keyed priority: preferred announcements first, then a SipHash of hash and peer. */
class PriorityComputer
{
    // Fixed for the object's lifetime: priorities are recomputed during comparisons, so a changed
    // key would contradict the order already built in the index.
    const uint64_t m_k0, m_k1;

public:
    explicit PriorityComputer(bool deterministic)
        : m_k0{deterministic ? 0 : RandomBelow(std::numeric_limits<uint64_t>::max())},
          m_k1{deterministic ? 0 : RandomBelow(std::numeric_limits<uint64_t>::max())} {}

    Priority operator()(const uint256& txhash, NodeId peer, bool preferred) const
    {
        // The shift frees bit 63 for the preferred flag. A SipHash result of 6 becomes 3, giving 3
        // for an ordinary peer and 2^63 + 3 for a preferred one; the largest ordinary value is
        // 2^63 - 1, so a preferred announcement outranks every ordinary one.
        uint64_t low = CSipHasher(m_k0, m_k1).Write(txhash.begin(), txhash.size()).Write(static_cast<uint64_t>(peer)).Finish() >> 1;
        return low | uint64_t{preferred} << 63;
    }
    Priority operator()(const Announcement& ann) const { return operator()(ann.m_hash, ann.m_peer, ann.m_preferred); }
};

// ByPeer: (peer, is CandidateBest, hash), unique.
struct ByPeer {};
using ByPeerView = std::tuple<NodeId, bool, const uint256&>;
struct ByPeerViewExtractor {
    using result_type = ByPeerView;
    result_type operator()(const Announcement& ann) const
    {
        return ByPeerView{ann.m_peer, ann.GetState() == State::CANDIDATE_BEST, ann.m_hash};
    }
};

// ByTxHash: (hash, state, priority if CandidateReady else 0). The priority is only hashed when the hash and
// the state tie, which keeps the SipHash off most comparisons.
struct ByTxHash {};
struct ByTxHashView {
    const uint256& m_hash;
    State m_state;
    Priority m_priority{0};
    const Announcement* m_ann{nullptr};        //!< priority computed from this when set
    const PriorityComputer* m_computer{nullptr};

    ByTxHashView(const uint256& hash, State state, Priority priority) : m_hash(hash), m_state(state), m_priority(priority) {}
    ByTxHashView(const Announcement& ann, const PriorityComputer& computer)
        : m_hash(ann.m_hash), m_state(ann.GetState()), m_ann(&ann), m_computer(&computer) {}

    Priority GetPriority() const
    {
        if (!m_ann) return m_priority;
        return m_state == State::CANDIDATE_READY ? (*m_computer)(*m_ann) : 0;
    }
};
class ByTxHashViewExtractor
{
    const PriorityComputer& m_computer;

public:
    explicit ByTxHashViewExtractor(const PriorityComputer& computer) : m_computer(computer) {}
    using result_type = ByTxHashView;
    result_type operator()(const Announcement& ann) const { return ByTxHashView{ann, m_computer}; }
};

// ByTime: (event class, time). Waiting first, then completed, then selectable.
enum class WaitState {
    FUTURE_EVENT = 0,
    NO_EVENT = 1,
    PAST_EVENT = 2,
};
// Splits the time index so that its front is the earliest waiting announcement and its back the
// selectable one with the latest time. Completed ones lie in between, where SetTimePoint's loops
// from either end stop.
WaitState GetWaitState(const Announcement& ann)
{
    if (ann.IsWaiting()) return WaitState::FUTURE_EVENT;
    if (ann.IsSelectable()) return WaitState::PAST_EVENT;
    return WaitState::NO_EVENT;
}
struct ByTime {};
using ByTimeView = std::pair<WaitState, std::chrono::microseconds>;
struct ByTimeViewExtractor {
    using result_type = ByTimeView;
    result_type operator()(const Announcement& ann) const { return ByTimeView{GetWaitState(ann), ann.m_time}; }
};

// Hashes compare as byte strings from the first stored byte: as four big-endian words, inline.
int CompareHashes(const uint256& a, const uint256& b)
{
    for (int i = 0; i < 32; i += 8) {
        const uint64_t x = ReadBE64(a.begin() + i), y = ReadBE64(b.begin() + i);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}
struct HashLess {
    bool operator()(const uint256& a, const uint256& b) const { return CompareHashes(a, b) < 0; }
};
// False sorts before true, so a peer's selected candidates form the tail of its range; DueRequests
// starts there and reads to the end of the peer.
struct ByPeerLess {
    bool operator()(const ByPeerView& a, const ByPeerView& b) const
    {
        if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
        if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
        return HashLess{}(std::get<2>(a), std::get<2>(b));
    }
};
struct ByTxHashLess {
    bool operator()(const ByTxHashView& a, const ByTxHashView& b) const
    {
        const int c = CompareHashes(a.m_hash, b.m_hash);
        if (c != 0) return c < 0;
        if (a.m_state != b.m_state) return a.m_state < b.m_state;
        // Equal states other than CANDIDATE_READY tie, which the non-unique index allows. Ready
        // ones sort by rising priority, so the best is the last of them and sits next to the
        // selected announcement.
        if (a.m_state != State::CANDIDATE_READY) return false;
        return a.GetPriority() < b.GetPriority();
    }
};

using Index = boost::multi_index_container<
    Announcement,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<ByPeer>, ByPeerViewExtractor, ByPeerLess>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByTxHash>, ByTxHashViewExtractor, ByTxHashLess>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByTime>, ByTimeViewExtractor>>>;

template <typename Tag>
using Iter = typename Index::index<Tag>::type::iterator;

// Counts kept for one peer. Candidates are derived from them: 5 in total with 1 requested and 1
// completed leaves 3.
struct PeerTally {
    size_t m_total = 0;
    size_t m_completed = 0;
    size_t m_requested = 0;
    friend bool operator==(const PeerTally& a, const PeerTally& b)
    {
        return std::tie(a.m_total, a.m_completed, a.m_requested) == std::tie(b.m_total, b.m_completed, b.m_requested);
    }
};

// Counts from scratch, for SanityCheck to compare with the running m_peerinfo. A peer without
// announcements gets no entry here, which is why Erase removes a peer whose total falls to zero.
std::unordered_map<NodeId, PeerTally> RecomputePeerInfo(const Index& index)
{
    std::unordered_map<NodeId, PeerTally> ret;
    for (const Announcement& ann : index) {
        PeerTally& info = ret[ann.m_peer];
        ++info.m_total;
        info.m_requested += (ann.GetState() == State::REQUESTED);
        info.m_completed += (ann.GetState() == State::COMPLETED);
    }
    return ret;
}

struct TxHashTally {
    size_t m_candidate_delayed = 0;
    size_t m_candidate_ready = 0;
    size_t m_candidate_best = 0;
    size_t m_requested = 0;
    Priority m_priority_candidate_best = std::numeric_limits<Priority>::max();
    Priority m_priority_best_candidate_ready = std::numeric_limits<Priority>::min();
    std::vector<NodeId> m_peers;
};

} // namespace

// Rules that hold between public calls: a peer has at most one announcement of a hash; a stored
// hash has at least one announcement that is not completed; at most one is selected or requested;
// and a ready candidate implies such a one. SanityCheck tests these.
class TxRequestTracker::Impl
{
    SequenceNumber m_current_sequence{0};
    // The extractor in m_index holds a reference to this member, so an Impl must stay at its
    // address; TxRequestTracker keeps it behind a pointer.
    const PriorityComputer m_computer;
    Index m_index;
    std::unordered_map<NodeId, PeerTally> m_peerinfo;

    // The counts are adjusted before the erase because the iterator is invalid afterwards. No
    // replacement is selected, so callers complete the announcement first or erase its whole hash.
    template <typename Tag>
    Iter<Tag> Erase(Iter<Tag> it)
    {
        auto peerit = m_peerinfo.find(it->m_peer);
        peerit->second.m_completed -= it->GetState() == State::COMPLETED;
        peerit->second.m_requested -= it->GetState() == State::REQUESTED;
        if (--peerit->second.m_total == 0) m_peerinfo.erase(peerit);
        return m_index.get<Tag>().erase(it);
    }

    // Takes the old state out of the peer's counts, changes and re-sorts the announcement, then
    // counts the new state. The iterator stays valid but its neighbours may differ. Boost erases
    // an element whose new key collides in a unique index, so this relies on there being one
    // announcement per peer and hash.
    template <typename Tag, typename Modifier>
    void Modify(Iter<Tag> it, Modifier modifier)
    {
        auto peerit = m_peerinfo.find(it->m_peer);
        peerit->second.m_completed -= it->GetState() == State::COMPLETED;
        peerit->second.m_requested -= it->GetState() == State::REQUESTED;
        m_index.get<Tag>().modify(it, std::move(modifier));
        peerit->second.m_completed += it->GetState() == State::COMPLETED;
        peerit->second.m_requested += it->GetState() == State::REQUESTED;
    }

    void PromoteCandidateReady(Iter<ByTxHash> it)
    {
        Assert(it != m_index.get<ByTxHash>().end());
        Assert(it->GetState() == State::CANDIDATE_DELAYED);
        // The record a new ready candidate would be followed by is the hash's selected one when there is one,
        // else (a ready one has a selected one) a completed one, another hash's or none. Looking it up first
        // saves re-keying the candidate twice. It is the next record unless more delayed or ready candidates
        // of the hash lie in between.
        auto it_sel = std::next(it);
        if (it_sel != m_index.get<ByTxHash>().end() && it_sel->m_hash == it->m_hash &&
            (it_sel->GetState() == State::CANDIDATE_DELAYED || it_sel->GetState() == State::CANDIDATE_READY)) {
            it_sel = m_index.get<ByTxHash>().lower_bound(ByTxHashView{it->m_hash, State::CANDIDATE_BEST, 0});
        }
        if (it_sel == m_index.get<ByTxHash>().end() || it_sel->m_hash != it->m_hash ||
            it_sel->GetState() == State::COMPLETED) {
            Modify<ByTxHash>(it, [](Announcement& ann) { ann.SetState(State::CANDIDATE_BEST); });
        } else if (it_sel->GetState() == State::CANDIDATE_BEST && m_computer(*it) > m_computer(*it_sel)) {
            // With priority 9 against a selected 4, the old one becomes ready and the new one is
            // selected. On a tie the selected one stays.
            Modify<ByTxHash>(it_sel, [](Announcement& ann) { ann.SetState(State::CANDIDATE_READY); });
            Modify<ByTxHash>(it, [](Announcement& ann) { ann.SetState(State::CANDIDATE_BEST); });
        } else {
            // Reached when the selected candidate ranks at least as high, or when the hash is
            // already REQUESTED: a better late candidate does not interrupt a running request.
            Modify<ByTxHash>(it, [](Announcement& ann) { ann.SetState(State::CANDIDATE_READY); });
        }
    }

    // Takes an announcement out of selection and, if it was selected, hands over to the best ready
    // candidate of the hash. With ready priorities 3 and 7, the one with 7 is the direct
    // predecessor and takes over.
    void ChangeAndReselect(Iter<ByTxHash> it, State new_state)
    {
        Assert(new_state == State::COMPLETED || new_state == State::CANDIDATE_DELAYED);
        Assert(it != m_index.get<ByTxHash>().end());
        if (it->IsSelected() && it != m_index.get<ByTxHash>().begin()) {
            // The predecessor must be read before the state change below: once re-sorted, the
            // announcement may have a different one.
            auto it_prev = std::prev(it);
            if (it_prev->m_hash == it->m_hash && it_prev->GetState() == State::CANDIDATE_READY) {
                Modify<ByTxHash>(it_prev, [](Announcement& ann) { ann.SetState(State::CANDIDATE_BEST); });
            }
        }
        Modify<ByTxHash>(it, [new_state](Announcement& ann) { ann.SetState(new_state); });
    }

    /** True when it is the only non-completed announcement of its hash. */
    bool IsOnlyNonCompleted(Iter<ByTxHash> it)
    {
        Assert(it != m_index.get<ByTxHash>().end());
        Assert(it->GetState() != State::COMPLETED);
        // No state test is needed: completed entries sort last and this one is not completed, so a
        // predecessor of the same hash is not completed either.
        if (it != m_index.get<ByTxHash>().begin() && std::prev(it)->m_hash == it->m_hash) return false;
        if (std::next(it) != m_index.get<ByTxHash>().end() && std::next(it)->m_hash == it->m_hash &&
            std::next(it)->GetState() != State::COMPLETED) return false;
        return true;
    }

    /** Completes the announcement; returns false when that erased it together with its whole hash. */
    bool MakeCompleted(Iter<ByTxHash> it)
    {
        Assert(it != m_index.get<ByTxHash>().end());
        if (it->GetState() == State::COMPLETED) return true;
        if (IsOnlyNonCompleted(it)) {
            // A copy, since the erase below destroys the announcement that holds the hash. Only
            // completed announcements of the hash follow, and once they are gone it can be
            // announced anew, even by peers that failed.
            const uint256 hash = it->m_hash;
            do {
                it = Erase<ByTxHash>(it);
            } while (it != m_index.get<ByTxHash>().end() && it->m_hash == hash);
            return false;
        }
        ChangeAndReselect(it, State::COMPLETED);
        return true;
    }

    // Brings states in line with now. A given expired list is emptied first and then holds just
    // this call's expired requests, of whichever peers.
    void SetTimePoint(std::chrono::microseconds now, std::vector<std::pair<NodeId, GenTxid>>* expired)
    {
        if (expired) expired->clear();
        while (!m_index.empty()) {
            auto it = m_index.get<ByTime>().begin();
            if (it->GetState() == State::CANDIDATE_DELAYED && it->m_time <= now) {
                PromoteCandidateReady(m_index.project<ByTxHash>(it));
            } else if (it->GetState() == State::REQUESTED && it->m_time <= now) {
                // Recorded before MakeCompleted, which may erase the announcement.
                if (expired) expired->emplace_back(it->m_peer, GenTxid{it->m_is_wtxid, it->m_hash});
                MakeCompleted(m_index.project<ByTxHash>(it));
            } else {
                break;
            }
        }
        // Handles a clock that went back: a candidate with time 100, promoted at 100, returns to
        // delayed when now is 90. A ready candidate selected in its place is sent back in a later
        // pass if it is early too.
        while (!m_index.empty()) {
            auto it = std::prev(m_index.get<ByTime>().end());
            if (it->IsSelectable() && it->m_time > now) {
                ChangeAndReselect(m_index.project<ByTxHash>(it), State::CANDIDATE_DELAYED);
            } else {
                break;
            }
        }
    }

public:
    explicit Impl(bool deterministic)
        : m_computer(deterministic),
          m_index(boost::make_tuple(
              boost::make_tuple(ByPeerViewExtractor(), ByPeerLess()),
              boost::make_tuple(ByTxHashViewExtractor(m_computer), ByTxHashLess()),
              boost::make_tuple(ByTimeViewExtractor(), std::less<ByTimeView>()))) {}

    void SanityCheck() const
    {
        Assert(m_peerinfo == RecomputePeerInfo(m_index));
        std::map<uint256, TxHashTally, HashLess> table;
        for (const auto& ann : m_index) {
            TxHashTally& info = table[ann.m_hash];
            info.m_candidate_delayed += (ann.GetState() == State::CANDIDATE_DELAYED);
            info.m_candidate_ready += (ann.GetState() == State::CANDIDATE_READY);
            info.m_candidate_best += (ann.GetState() == State::CANDIDATE_BEST);
            info.m_requested += (ann.GetState() == State::REQUESTED);
            if (ann.GetState() == State::CANDIDATE_BEST) info.m_priority_candidate_best = m_computer(ann);
            if (ann.GetState() == State::CANDIDATE_READY) {
                info.m_priority_best_candidate_ready = std::max(info.m_priority_best_candidate_ready, m_computer(ann));
            }
            info.m_peers.push_back(ann.m_peer);
        }
        for (auto& [hash, info] : table) {
            Assert(info.m_candidate_delayed + info.m_candidate_ready + info.m_candidate_best + info.m_requested > 0);
            Assert(info.m_candidate_best + info.m_requested <= 1);
            if (info.m_candidate_ready > 0) {
                Assert(info.m_candidate_best + info.m_requested == 1);
                if (info.m_candidate_best > 0) {
                    Assert(info.m_priority_candidate_best >= info.m_priority_best_candidate_ready);
                }
            }
            // Sorting puts equal peers side by side. The peer index alone would allow the same
            // peer and hash twice, once as CANDIDATE_BEST and once not, since that flag is in its
            // key.
            std::sort(info.m_peers.begin(), info.m_peers.end());
            Assert(std::adjacent_find(info.m_peers.begin(), info.m_peers.end()) == info.m_peers.end());
        }
    }

    void PostGetRequestableSanityCheck(std::chrono::microseconds now) const
    {
        for (const Announcement& ann : m_index) {
            if (ann.IsWaiting()) {
                Assert(ann.m_time > now);
            } else if (ann.IsSelectable()) {
                Assert(ann.m_time <= now);
            }
        }
    }

    void DropPeer(NodeId peer)
    {
        auto& index = m_index.get<ByPeer>();
        auto it = index.lower_bound(ByPeerView{peer, false, uint256::ZERO});
        while (it != index.end() && it->m_peer == peer) {
            // Chosen before any change, because completing may move or erase the current entry. If
            // the whole hash is erased, other peers' entries go with it, so a next entry of
            // another peer is replaced by the end iterator; one of this peer has a different hash
            // and survives.
            auto it_next = std::next(it);
            if (it_next != index.end() && it_next->m_peer != peer) it_next = index.end();
            // Completing first reselects another peer's candidate or drops the whole hash.
            if (MakeCompleted(m_index.project<ByTxHash>(it))) Erase<ByPeer>(it);
            it = it_next;
        }
    }

    void DropTxHash(const uint256& txhash)
    {
        // The lowest key of the hash, so the walk starts at its first announcement. No reselection
        // is needed as the whole hash goes.
        auto it = m_index.get<ByTxHash>().lower_bound(ByTxHashView{txhash, State::CANDIDATE_DELAYED, 0});
        while (it != m_index.get<ByTxHash>().end() && it->m_hash == txhash) {
            it = Erase<ByTxHash>(it);
        }
    }

    void NoteAnnouncement(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime)
    {
        // The unique key includes the selected flag, so emplace would accept a second announcement
        // while the first is CANDIDATE_BEST. This lookup catches that case; emplace itself refuses
        // the others.
        if (m_index.get<ByPeer>().count(ByPeerView{peer, true, gtxid.GetHash()})) return;
        auto ret = m_index.get<ByPeer>().emplace(gtxid, peer, preferred, reqtime, m_current_sequence);
        if (!ret.second) return;
        ++m_peerinfo[peer].m_total;
        ++m_current_sequence;
    }

    std::vector<GenTxid> DueRequests(NodeId peer, std::chrono::microseconds now,
                                     std::vector<std::pair<NodeId, GenTxid>>* expired)
    {
        SetTimePoint(now, expired);
        std::vector<const Announcement*> selected;
        auto it_peer = m_index.get<ByPeer>().lower_bound(ByPeerView{peer, true, uint256::ZERO});
        while (it_peer != m_index.get<ByPeer>().end() && it_peer->m_peer == peer &&
               it_peer->GetState() == State::CANDIDATE_BEST) {
            selected.emplace_back(&*it_peer);
            ++it_peer;
        }
        std::sort(selected.begin(), selected.end(),
                  [](const Announcement* a, const Announcement* b) { return a->m_sequence < b->m_sequence; });
        std::vector<GenTxid> ret;
        ret.reserve(selected.size());
        for (const Announcement* ann : selected) ret.emplace_back(ann->m_is_wtxid, ann->m_hash);
        return ret;
    }

    void NoteRequested(NodeId peer, const uint256& txhash, std::chrono::microseconds expiry)
    {
        auto it = m_index.get<ByPeer>().find(ByPeerView{peer, true, txhash});
        if (it == m_index.get<ByPeer>().end()) {
            it = m_index.get<ByPeer>().find(ByPeerView{peer, false, txhash});
            if (it == m_index.get<ByPeer>().end() || (it->GetState() != State::CANDIDATE_DELAYED &&
                                                      it->GetState() != State::CANDIDATE_READY)) {
                // This peer has no announcement of the hash, or one already requested or
                // completed: nothing changes, and a running request keeps its expiry.
                return;
            }
            // Another announcement of the hash may be selected: demote it, or give up its request.
            auto it_old = m_index.get<ByTxHash>().lower_bound(ByTxHashView{txhash, State::CANDIDATE_BEST, 0});
            if (it_old != m_index.get<ByTxHash>().end() && it_old->m_hash == txhash) {
                if (it_old->GetState() == State::CANDIDATE_BEST) {
                    Modify<ByTxHash>(it_old, [](Announcement& ann) { ann.SetState(State::CANDIDATE_READY); });
                } else if (it_old->GetState() == State::REQUESTED) {
                    // Modify is used instead of MakeCompleted, which could promote a ready
                    // candidate and leave two selected once this peer's becomes REQUESTED. With
                    // peer 1 requested and peer 2 ready, a call for peer 2 leaves 1 completed and
                    // 2 requested.
                    Modify<ByTxHash>(it_old, [](Announcement& ann) { ann.SetState(State::COMPLETED); });
                }
            }
        }
        Modify<ByPeer>(it, [expiry](Announcement& ann) {
            ann.SetState(State::REQUESTED);
            ann.m_time = expiry;
        });
    }

    void NoteResponse(NodeId peer, const uint256& txhash)
    {
        // Requested announcements are stored under the false flag, so that is tried first. An
        // answer also completes a candidate that was never requested; an unknown pair is ignored.
        auto it = m_index.get<ByPeer>().find(ByPeerView{peer, false, txhash});
        if (it == m_index.get<ByPeer>().end()) it = m_index.get<ByPeer>().find(ByPeerView{peer, true, txhash});
        if (it != m_index.get<ByPeer>().end()) MakeCompleted(m_index.project<ByTxHash>(it));
    }

    size_t RequestedCount(NodeId peer) const
    {
        // Unlike operator[], find adds no entry for an unknown peer, whose count is 0.
        auto it = m_peerinfo.find(peer);
        return it == m_peerinfo.end() ? 0 : it->second.m_requested;
    }
    size_t CandidateCount(NodeId peer) const
    {
        auto it = m_peerinfo.find(peer);
        return it == m_peerinfo.end() ? 0 : it->second.m_total - it->second.m_requested - it->second.m_completed;
    }
    size_t Count(NodeId peer) const
    {
        auto it = m_peerinfo.find(peer);
        return it == m_peerinfo.end() ? 0 : it->second.m_total;
    }
    size_t Size() const { return m_index.size(); }
};

TxRequestTracker::TxRequestTracker(bool deterministic) : m_impl{std::make_unique<Impl>(deterministic)} {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
TxRequestTracker::~TxRequestTracker() = default;

void TxRequestTracker::NoteAnnouncement(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime)
{
    m_impl->NoteAnnouncement(peer, gtxid, preferred, reqtime);
}
void TxRequestTracker::DropPeer(NodeId peer) { m_impl->DropPeer(peer); }
void TxRequestTracker::DropTxHash(const uint256& txhash) { m_impl->DropTxHash(txhash); }
std::vector<GenTxid> TxRequestTracker::DueRequests(NodeId peer, std::chrono::microseconds now,
                                                   std::vector<std::pair<NodeId, GenTxid>>* expired)
{
    return m_impl->DueRequests(peer, now, expired);
}
void TxRequestTracker::NoteRequested(NodeId peer, const uint256& txhash, std::chrono::microseconds expiry)
{
    m_impl->NoteRequested(peer, txhash, expiry);
}
void TxRequestTracker::NoteResponse(NodeId peer, const uint256& txhash) { m_impl->NoteResponse(peer, txhash); }
size_t TxRequestTracker::RequestedCount(NodeId peer) const { return m_impl->RequestedCount(peer); }
size_t TxRequestTracker::CandidateCount(NodeId peer) const { return m_impl->CandidateCount(peer); }
size_t TxRequestTracker::Count(NodeId peer) const { return m_impl->Count(peer); }
size_t TxRequestTracker::Size() const { return m_impl->Size(); }
void TxRequestTracker::SanityCheck() const { m_impl->SanityCheck(); }
void TxRequestTracker::PostGetRequestableSanityCheck(std::chrono::microseconds now) const
{
    m_impl->PostGetRequestableSanityCheck(now);
}
