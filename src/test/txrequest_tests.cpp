// Transaction request tracker: randomized runs against a plain model of the
// selection rules, and the scenarios where the choice of peer matters.
#include <txrequest.h>

#include <crypto/siphash.h>
#include <random.h>

#include <algorithm>
#include <map>
#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using us = std::chrono::microseconds;

// An announcement starts as Delayed, becomes Ready once its time has come, and may be picked as
// Best, at most one per hash and none while that hash has a request out. Requested holds until the
// expiry, a response or a request elsewhere. Completed entries stay behind so that the same peer
// cannot be tried twice for a living hash.
enum class S { Delayed, Ready, Best, Requested, Completed };

/** The tracker's rules spelled out over a flat list, with no indexes. */
class ModelTracker
{
    struct Ann {
        NodeId peer;
        bool wtxid;
        bool preferred;
        // Has two meanings: the earliest request time while the entry is a candidate, then the
        // expiry once NoteRequested overwrites it.
        us time;
        uint64_t seq;
        S state;
    };
    // Holds at most one entry per peer under a hash; the id kind is not part of the key, so the
    // same 32 bytes as txid and as wtxid collide.
    std::map<uint256, std::vector<Ann>> m_hashes;
    uint64_t m_seq{0};

    static uint64_t Priority(const uint256& hash, NodeId peer, bool preferred)
    {
        // Deterministic trackers key SipHash with zeros.
        const uint64_t h = CSipHasher(0, 0).Write(hash.begin(), 32).Write(static_cast<uint64_t>(peer)).Finish();
        // The shift frees the top bit for the preference, so a preferred peer outranks every
        // non-preferred one and the hash decides only within a group. A hash value of 6 gives 3
        // for a plain peer and 2^63 + 3 for a preferred one.
        return (h >> 1) | (uint64_t{preferred} << 63);
    }

    Ann* Find(NodeId peer, const uint256& hash)
    {
        auto it = m_hashes.find(hash);
        if (it == m_hashes.end()) return nullptr;
        for (Ann& a : it->second) {
            if (a.peer == peer) return &a;
        }
        return nullptr;
    }

    /** Selects the highest-priority selectable candidate unless a request is out; forgets finished hashes. */
    void Normalize()
    {
        for (auto it = m_hashes.begin(); it != m_hashes.end();) {
            auto& anns = it->second;
            // An empty list counts as not live too, which is how a hash goes away after DropPeer
            // has removed its last entry.
            const bool live = std::any_of(anns.begin(), anns.end(), [](const Ann& a) { return a.state != S::Completed; });
            if (!live) {
                // erase already returns the following entry, so the increment at the end of the
                // loop has to be skipped.
                it = m_hashes.erase(it);
                continue;
            }
            const bool requested = std::any_of(anns.begin(), anns.end(), [](const Ann& a) { return a.state == S::Requested; });
            Ann* best = nullptr;
            for (Ann& a : anns) {
                if (a.state == S::Ready || a.state == S::Best) {
                    // The former Best competes again from scratch; this lets a better peer that
                    // became ready later take its place.
                    a.state = S::Ready;
                    if (!best || Priority(it->first, a.peer, a.preferred) > Priority(it->first, best->peer, best->preferred)) best = &a;
                }
            }
            // While a request is out the candidates all stay Ready, so nobody else is told to
            // fetch the same hash.
            if (best && !requested) best->state = S::Best;
            ++it;
        }
    }

public:
    void NoteAnnouncement(NodeId peer, const GenTxid& g, bool preferred, us reqtime)
    {
        // The first announcement wins, whatever its state: a repeat changes neither id kind,
        // preference nor time, and a peer whose entry is Completed gets no second chance while the
        // hash is remembered.
        if (Find(peer, g.GetHash())) return;
        // Stored as Delayed even if reqtime has passed, since promotion belongs to DueRequests. A
        // new Delayed entry cannot alter the current choice, so no Normalize is needed.
        m_hashes[g.GetHash()].push_back(Ann{peer, g.IsWtxid(), preferred, reqtime, m_seq++, S::Delayed});
    }

    std::vector<GenTxid> DueRequests(NodeId peer, us now, std::vector<std::pair<NodeId, GenTxid>>& expired)
    {
        expired.clear();
        for (auto& [hash, anns] : m_hashes) {
            for (Ann& a : anns) {
                // Times are inclusive: an entry for 5 s is ready at exactly 5 s, and a request
                // expiring at 61 s is over at 61 s.
                if (a.state == S::Delayed && a.time <= now) a.state = S::Ready;
                else if (a.state == S::Requested && a.time <= now) {
                    // Expiries of all peers are reported, not just those of the peer asked about,
                    // and before Normalize can erase the hash.
                    expired.emplace_back(a.peer, GenTxid{a.wtxid, hash});
                    a.state = S::Completed;
                } else if ((a.state == S::Ready || a.state == S::Best) && a.time > now) {
                    // Reached when the clock has gone back since the last call. A Requested entry
                    // is left alone, as its time is an expiry.
                    a.state = S::Delayed;
                }
            }
        }
        // Has to wait until every entry has moved: an expired request may sit later in the list
        // than the candidate it was blocking.
        Normalize();
        std::vector<std::pair<uint64_t, GenTxid>> mine;
        for (auto& [hash, anns] : m_hashes) {
            for (Ann& a : anns) {
                if (a.peer == peer && a.state == S::Best) mine.emplace_back(a.seq, GenTxid{a.wtxid, hash});
            }
        }
        // The map yields hashes in byte order, while callers expect the order of announcement.
        // Sequence numbers are unique, so there are no ties.
        std::sort(mine.begin(), mine.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<GenTxid> ret;
        for (auto& m : mine) ret.push_back(m.second);
        return ret;
    }

    void NoteRequested(NodeId peer, const uint256& hash, us expiry)
    {
        Ann* a = Find(peer, hash);
        if (!a) return;
        if (a->state == S::Delayed || a->state == S::Ready) {
            // The peer was asked although it was not the choice, so the previous choice steps back
            // to Ready and an outstanding request elsewhere is given up as Completed. The entry
            // itself is neither, so the loop passes over it.
            for (Ann& o : m_hashes[hash]) {
                if (o.state == S::Best) o.state = S::Ready;
                if (o.state == S::Requested) o.state = S::Completed;
            }
        } else if (a->state != S::Best) {
            // Already Requested or Completed: the call is ignored and a running request keeps its
            // first expiry.
            return;
        }
        a->state = S::Requested;
        a->time = expiry;
        Normalize();
    }

    void NoteResponse(NodeId peer, const uint256& hash)
    {
        // Completes an entry from any state, even one never requested. Normalize then picks the
        // next ready peer at once, or forgets the hash if nothing live is left.
        if (Ann* a = Find(peer, hash)) a->state = S::Completed;
        Normalize();
    }

    void DropPeer(NodeId peer)
    {
        for (auto& [hash, anns] : m_hashes) {
            anns.erase(std::remove_if(anns.begin(), anns.end(), [&](const Ann& a) { return a.peer == peer; }), anns.end());
        }
        Normalize();
    }

    // Removes Completed entries as well, so peers that failed before may announce the hash anew.
    // Other hashes are unaffected and need no Normalize.
    void DropTxHash(const uint256& hash) { m_hashes.erase(hash); }

    // With candidates set, a_state is ignored and the three states before a request are counted;
    // with neither given, Completed entries count too.
    size_t Count(NodeId peer, std::optional<S> a_state = {}, bool candidates = false) const
    {
        size_t n = 0;
        for (auto& [hash, anns] : m_hashes) {
            for (const Ann& a : anns) {
                if (a.peer != peer) continue;
                if (candidates) n += a.state == S::Delayed || a.state == S::Ready || a.state == S::Best;
                else n += !a_state || a.state == *a_state;
            }
        }
        return n;
    }
    size_t Size() const
    {
        size_t n = 0;
        for (auto& [hash, anns] : m_hashes) n += anns.size();
        return n;
    }
};

// The leading byte wraps at 256: 7 gives 259 - 256 = 3 and 1 gives 37, so 7 sorts before 1 by the
// first byte but after it by the last.
uint256 HashNo(int i)
{
    uint256 h;
    // Vary a leading and a trailing byte so byte order matters in the orderings.
    h.begin()[0] = static_cast<unsigned char>(i * 37);
    h.begin()[31] = static_cast<unsigned char>(i);
    return h;
}

// Takes copies so that it can sort them: the order in which expiries are reported is not part of
// the contract, but their number is.
bool SameExpired(std::vector<std::pair<NodeId, GenTxid>> a, std::vector<std::pair<NodeId, GenTxid>> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// Applies the same random operations to the tracker and the model and compares after each step.
// Few peers and hashes make them collide often, which is where the rules matter.
TEST(txrequest_tests, RandomizedAgainstModel)
{
    constexpr int PEERS = 5, HASHES = 10, STEPS = 4000;
    for (int seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE(seed);
        FastRandomContext rng{uint256{std::vector<unsigned char>(32, static_cast<unsigned char>(seed + 1))}};
        // Deterministic mode makes the tracker's priorities computable, so the model can predict
        // the exact choice.
        TxRequestTracker real{true};
        ModelTracker model;
        us now{1000000};
        for (int step = 0; step < STEPS; ++step) {
            const NodeId peer = rng.randrange(PEERS);
            const uint256 hash = HashNo(rng.randrange(HASHES));
            switch (rng.randrange(8)) {
            case 0:
            case 1: {
                const GenTxid g{rng.randbit(), hash};
                const bool pref = rng.randrange(3) == 0;
                // From 1 s in the past to 3 s ahead, so some announcements are due on arrival and
                // others must wait.
                const us reqtime = now + us{static_cast<int64_t>(rng.randrange(5)) * 1000000 - 1000000};
                real.NoteAnnouncement(peer, g, pref, reqtime);
                model.NoteAnnouncement(peer, g, pref, reqtime);
                break;
            }
            case 2:
            case 3: {
                // Mostly forward, sometimes backwards.
                now += us{static_cast<int64_t>(rng.randrange(6)) * 500000 - 500000};
                std::vector<std::pair<NodeId, GenTxid>> exp_real, exp_model;
                const auto got = real.DueRequests(peer, now, &exp_real);
                real.PostGetRequestableSanityCheck(now);
                const auto want = model.DueRequests(peer, now, exp_model);
                // The due list must match in order as well, unlike the expiries below.
                ASSERT_EQ(got, want) << "step " << step;
                ASSERT_TRUE(SameExpired(exp_real, exp_model)) << "step " << step;
                // Request some of them, like a send pass does.
                for (const GenTxid& g : got) {
                    // Those left out stay Best and are offered again by a later call unless
                    // something better turns up.
                    if (rng.randbit()) {
                        real.NoteRequested(peer, g.GetHash(), now + 2s);
                        model.NoteRequested(peer, g.GetHash(), now + 2s);
                    }
                }
                break;
            }
            case 4: {
                // Request outside the due list: unknown, delayed, ready or already done.
                const us expiry = now + us{static_cast<int64_t>(rng.randrange(4)) * 1000000};
                real.NoteRequested(peer, hash, expiry);
                model.NoteRequested(peer, hash, expiry);
                break;
            }
            case 5:
                real.NoteResponse(peer, hash);
                model.NoteResponse(peer, hash);
                break;
            case 6:
                // Dropping a peer happens in about one step of 32, so that state can build up
                // between drops.
                if (rng.randrange(4) == 0) {
                    real.DropPeer(peer);
                    model.DropPeer(peer);
                } else {
                    real.NoteResponse(peer, hash);
                    model.NoteResponse(peer, hash);
                }
                break;
            case 7:
                if (rng.randrange(3) == 0) {
                    real.DropTxHash(hash);
                    model.DropTxHash(hash);
                }
                break;
            }
            real.SanityCheck();
            ASSERT_EQ(real.Size(), model.Size()) << "step " << step;
            // Checks every peer, not just the one acted on, since a step can move another peer's
            // announcement.
            for (NodeId p = 0; p < PEERS; ++p) {
                ASSERT_EQ(real.Count(p), model.Count(p)) << "step " << step;
                ASSERT_EQ(real.RequestedCount(p), model.Count(p, S::Requested)) << "step " << step;
                ASSERT_EQ(real.CandidateCount(p), model.Count(p, {}, true)) << "step " << step;
            }
        }
    }
}

class txrequest_tracker_tests : public ::testing::Test
{
protected:
    TxRequestTracker t{true};
    std::vector<std::pair<NodeId, GenTxid>> expired;

    // Overwrites expired, so a test sees the expiries of its latest call only.
    std::vector<GenTxid> Due(NodeId peer, us now)
    {
        auto ret = t.DueRequests(peer, now, &expired);
        t.PostGetRequestableSanityCheck(now);
        t.SanityCheck();
        return ret;
    }
    // Omits the preference bit, which makes no difference between two non-preferred peers.
    static uint64_t Prio(const uint256& h, NodeId peer)
    {
        return CSipHasher(0, 0).Write(h.begin(), 32).Write(static_cast<uint64_t>(peer)).Finish() >> 1;
    }
    /** Two non-preferred peers ordered by their deterministic priority for h: {low, high}. */
    static std::pair<NodeId, NodeId> LowHigh(const uint256& h)
    {
        return Prio(h, 1) < Prio(h, 2) ? std::pair<NodeId, NodeId>{1, 2} : std::pair<NodeId, NodeId>{2, 1};
    }
};

TEST_F(txrequest_tracker_tests, PreferredPeerWinsWhateverThePriority)
{
    for (int i = 0; i < 16; ++i) {
        const uint256 h = HashNo(i);
        auto [low, high] = LowHigh(h);
        // The peer with the better hash priority is also announced first, so only the preference
        // can make the other one win.
        t.NoteAnnouncement(high, GenTxid{false, h}, false, 1s);
        t.NoteAnnouncement(low, GenTxid{false, h}, true, 1s);
        EXPECT_EQ(Due(low, 1s), std::vector<GenTxid>{GenTxid(false, h)});
        EXPECT_TRUE(Due(high, 1s).empty());
        t.DropTxHash(h);
    }
    EXPECT_EQ(t.Size(), 0u);
}

TEST_F(txrequest_tracker_tests, StoredDelayedEvenWhenDueAndReturnedNextCall)
{
    const uint256 h = HashNo(1);
    t.NoteAnnouncement(1, GenTxid{true, h}, false, 5s);
    EXPECT_EQ(t.CandidateCount(1), 1u);
    EXPECT_TRUE(Due(1, 4s).empty());
    EXPECT_EQ(Due(1, 10s), std::vector<GenTxid>{GenTxid(true, h)});
    // A txid announcement of the same 32 bytes from the same peer is the same pair.
    t.NoteAnnouncement(1, GenTxid{false, h}, true, 0s);
    EXPECT_EQ(t.Count(1), 1u);
    // Still offered as a wtxid: the second announcement did not replace the first one's kind.
    EXPECT_EQ(Due(1, 10s), std::vector<GenTxid>{GenTxid(true, h)});
}

TEST_F(txrequest_tracker_tests, BetterLaterPeerTakesOverUnlessRequested)
{
    for (bool request_first : {false, true}) {
        SCOPED_TRACE(request_first);
        const uint256 h = HashNo(3);
        auto [low, high] = LowHigh(h);
        t.NoteAnnouncement(low, GenTxid{false, h}, false, 1s);
        ASSERT_EQ(Due(low, 1s).size(), 1u);
        if (request_first) t.NoteRequested(low, h, 61s);
        t.NoteAnnouncement(high, GenTxid{false, h}, false, 2s);
        EXPECT_EQ(Due(high, 2s).size(), request_first ? 0u : 1u);
        // Empty in both rounds for different reasons: low was either demoted by high or already
        // has the request out.
        EXPECT_EQ(Due(low, 2s).size(), 0u);
        EXPECT_EQ(t.RequestedCount(low), request_first ? 1u : 0u);
        t.DropTxHash(h);
    }
}

TEST_F(txrequest_tracker_tests, ExpiryReportedOnceThenNextPeerOrForgotten)
{
    const uint256 h = HashNo(4);
    t.NoteAnnouncement(1, GenTxid{true, h}, true, 0s);
    t.NoteAnnouncement(2, GenTxid{true, h}, false, 0s);
    ASSERT_EQ(Due(1, 1s).size(), 1u);
    t.NoteRequested(1, h, 61s);
    // Peer 2 is ready but blocked, because the request to peer 1 runs until 61 s.
    EXPECT_TRUE(Due(2, 60s).empty());
    EXPECT_TRUE(expired.empty());
    // Reported in whichever peer's call comes first, once.
    EXPECT_EQ(Due(2, 61s), std::vector<GenTxid>{GenTxid(true, h)});
    EXPECT_EQ(expired, (std::vector<std::pair<NodeId, GenTxid>>{{1, GenTxid(true, h)}}));
    EXPECT_TRUE(Due(2, 62s).size() == 1 && expired.empty());
    // Peer 1 failed: its new announcement is ignored while the hash lives.
    t.NoteAnnouncement(1, GenTxid{true, h}, true, 0s);
    EXPECT_EQ(t.CandidateCount(1), 0u);
    t.NoteRequested(2, h, 100s);
    EXPECT_TRUE(Due(1, 100s).empty());
    EXPECT_EQ(expired.size(), 1u);
    // Nothing left but completed announcements: the hash is forgotten.
    EXPECT_EQ(t.Size(), 0u);
    t.NoteAnnouncement(1, GenTxid{true, h}, true, 100s);
    EXPECT_EQ(Due(1, 100s).size(), 1u);
}

TEST_F(txrequest_tracker_tests, RequestElsewhereDemotesBestOrGivesUpRequest)
{
    const uint256 h = HashNo(5);
    t.NoteAnnouncement(1, GenTxid{false, h}, true, 0s);
    t.NoteAnnouncement(2, GenTxid{false, h}, false, 0s);
    t.NoteAnnouncement(3, GenTxid{false, h}, false, 50s);
    ASSERT_EQ(Due(1, 1s).size(), 1u);
    t.NoteRequested(2, h, 60s); // peer 2 is only ready: peer 1's best is demoted
    EXPECT_EQ(t.RequestedCount(2), 1u);
    // Peer 1 is still a ready candidate, held back by the request to peer 2.
    EXPECT_TRUE(Due(1, 2s).empty());
    t.NoteRequested(3, h, 70s); // peer 3 still delayed: peer 2's request is given up
    EXPECT_EQ(t.RequestedCount(2), 0u);
    EXPECT_EQ(t.RequestedCount(3), 1u);
    EXPECT_EQ(t.CandidateCount(2), 0u);
    t.SanityCheck();
    // Requested, completed or unknown pairs don't change.
    const size_t size = t.Size();
    t.NoteRequested(3, h, 999s);
    t.NoteRequested(2, h, 999s);
    t.NoteRequested(9, h, 999s);
    // Expiry at 70 s shows that the repeated call with 999 s changed nothing. Peer 1, waiting
    // since its demotion, is chosen next.
    EXPECT_TRUE(Due(1, 70s).size() == 1 && expired.size() == 1 && expired[0].first == 3);
    // The two completed entries remain because peer 1's live one keeps the hash alive.
    EXPECT_EQ(t.Size(), size);
}

TEST_F(txrequest_tracker_tests, ClockBackwardsDemotesAndReselects)
{
    const uint256 h = HashNo(6);
    t.NoteAnnouncement(1, GenTxid{false, h}, true, 10s);
    t.NoteAnnouncement(2, GenTxid{false, h}, false, 5s);
    EXPECT_EQ(Due(1, 10s).size(), 1u);
    // At 7 s peer 1's time of 10 s lies ahead again, so it falls back to delayed and peer 2, due
    // at 5 s, is chosen despite its lower rank.
    EXPECT_EQ(Due(2, 7s).size(), 1u);
    EXPECT_TRUE(Due(2, 4s).empty());
    EXPECT_EQ(t.CandidateCount(1) + t.CandidateCount(2), 2u);
}

TEST_F(txrequest_tracker_tests, DueRequestsInAnnouncementOrder)
{
    std::vector<GenTxid> order;
    // Neither the leading bytes (3, 111, 77, 37, 185) nor the trailing ones are sorted, so
    // returning by hash order would fail the test.
    for (int i : {7, 3, 9, 1, 5}) {
        order.emplace_back(i % 2 == 0, HashNo(i));
        t.NoteAnnouncement(1, order.back(), false, 0s);
    }
    EXPECT_EQ(Due(1, 1s), order);
}

TEST_F(txrequest_tracker_tests, DropPeerHandsOverAndShrinks)
{
    const uint256 a = HashNo(1), b = HashNo(2);
    t.NoteAnnouncement(1, GenTxid{false, a}, true, 0s);
    t.NoteAnnouncement(2, GenTxid{false, a}, false, 0s);
    t.NoteAnnouncement(1, GenTxid{false, b}, true, 0s);
    t.NoteAnnouncement(3, GenTxid{false, b}, false, 0s);
    ASSERT_EQ(Due(1, 1s).size(), 2u);
    t.NoteRequested(1, a, 60s);
    t.NoteResponse(3, b); // peer 3's announcement of b is completed, peer 1's is live
    ASSERT_EQ(t.Size(), 4u);
    t.DropPeer(1);
    t.SanityCheck();
    EXPECT_EQ(t.Count(1), 0u);
    EXPECT_EQ(t.Size(), 1u); // b had only peer 3's completed one left
    // Removing peer 1 also removed its request for a, which lets peer 2 be chosen without waiting
    // for the 60 s expiry.
    EXPECT_EQ(Due(2, 1s), std::vector<GenTxid>{GenTxid(false, a)});
}

TEST(txrequest_tests, RandomKeysChangeTheChoice)
{
    // With random keys the non-preferred choice between two peers varies across trackers.
    bool saw[3] = {false, false, false};
    // Stops once both peers have been chosen. With an even choice, 64 runs that all agree have a
    // chance of 1 in 2^63.
    for (int run = 0; run < 64 && !(saw[1] && saw[2]); ++run) {
        TxRequestTracker t{false};
        const uint256 h = HashNo(1);
        t.NoteAnnouncement(1, GenTxid{false, h}, false, 0s);
        t.NoteAnnouncement(2, GenTxid{false, h}, false, 0s);
        // Indexed by the chosen peer: both are due at 1 s, so an empty list for peer 1 means that
        // peer 2 was picked.
        saw[t.DueRequests(1, 1s).empty() ? 2 : 1] = true;
    }
    EXPECT_TRUE(saw[1] && saw[2]);
}

} // namespace
