/*
 * Exercises the address manager at three levels: the placement, worthlessness and weight functions
 * of a single entry, a whole manager driven through its calls, and the reader and writer of the
 * peers.dat body. The fixtures mock the clock at NOW, so ages are exact offsets, and keys start
 * from Seed, so an address lands in the same slot on each run. CollidingPair searches under such a
 * key for two addresses that clash in one table, which the eviction tests need. After the calls an
 * AddrManInspector looks into the tables, and its CheckInvariants text must be empty. BodyWriter
 * builds file bodies by hand for the loading tests, while a long random run mixes the operations
 * with round trips through the file form.
 */
#include <addrman.h>

#include <logging.h>
#include <streams.h>
#include <test/util/addrman.h>
#include <test/util/asmap_builder.h>
#include <test/util/iofailure.h>
#include <test/util/net.h>
#include <test/util/state_guards.h>
#include <timedata.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>

namespace {

constexpr int64_t NOW = 1700000000;
// In network byte order this is 65 d2, the two port bytes that EntryRecordIs35Bytes expects.
constexpr uint16_t PORT = 26066;

// Equal n gives equal keys, so two managers built from the same seed place addresses alike.
// NewSlotCollisions depends on that when it reuses one colliding pair in a second manager.
uint256 Seed(uint8_t n)
{
    uint256 seed;
    seed.begin()[0] = n;
    return seed;
}

CNetAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    struct in_addr in;
    // The octets are widened to uint32_t before shifting, because an octet of 128 or more shifted
    // left by 24 would not fit a signed int. V4(1, 2, 3, 4) makes 0x01020304, and htonl then puts
    // it in the network order that s_addr holds.
    in.s_addr = htonl((uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d);
    return CNetAddr(in);
}

// The default time is 100 seconds ago: neither 0 (never seen) nor beyond the 30 days after which
// an entry is worthless. Tests that need a stale or unseen address pass the time themselves.
CAddress Addr(const CNetAddr& ip, uint32_t time = NOW - 100, uint16_t port = PORT, ServiceFlags services = NODE_NETWORK)
{
    return CAddress(CService(ip, port), services, time);
}

/** Two addresses of the /16 a.b.*.* that share a slot of the tried table (tried) or of
 *  source's new bucket, and whose slots in the other table differ. */
std::pair<CAddress, CAddress> CollidingPair(const uint256& key, bool tried, const CNetAddr& source, uint8_t a, uint8_t b)
{
    // Maps a (bucket, slot) position in the table under test to the first address found there.
    std::map<std::pair<int, int>, CAddress> seen;
    // The counter supplies the last two octets, so all candidates stay in one /16: i = 300 gives
    // a.b.1.44. The bound keeps i within 16 bits, so no address comes up twice.
    for (int i = 1; i < 65000; i++) {
        const CAddrInfo info(Addr(V4(a, b, uint8_t(i >> 8), uint8_t(i))), source);
        // The empty AS map matches managers that have none installed. With a map installed the
        // buckets could differ, and the pair need not collide.
        const int tried_bucket = info.TriedBucketIndex(key, {});
        const std::pair<int, int> tried_pos{tried_bucket, info.BucketSlot(key, false, tried_bucket)};
        const int new_bucket = info.NewBucketIndex(key, source, {});
        const std::pair<int, int> new_pos{new_bucket, info.BucketSlot(key, true, new_bucket)};
        const auto& pos = tried ? tried_pos : new_pos;
        const auto it = seen.find(pos);
        if (it != seen.end()) {
            const CAddrInfo other(it->second, source);
            const int ob = tried ? other.NewBucketIndex(key, source, {}) : other.TriedBucketIndex(key, {});
            const std::pair<int, int> other_pos{ob, other.BucketSlot(key, !tried, ob)};
            // The positions in the other table must differ too, or the two addresses would also
            // compete there and a test could not tell which clash it saw. The address found
            // earlier is returned first, and both are cut down to plain CAddress values.
            if (other_pos != (tried ? new_pos : tried_pos)) return {it->second, info};
            continue;
        }
        seen.emplace(pos, info);
    }
    // Throwing fails the calling test at once instead of letting it run on with addresses that do
    // not collide.
    throw std::runtime_error("no colliding pair");
}

class addrman_ops_tests : public ::testing::Test
{
protected:
    // Members are built in declaration order: the clock is mocked before the manager exists, and
    // the inspector comes after the manager it refers to. Keep this order when adding fields.
    MockTimeGuard time{NOW};
    CAddrMan addrman{Seed(1)};
    AddrManInspector insp{addrman};
    const CNetAddr source{V4(5, 6, 7, 8)};

    void SetUp() override { ResetTimeOffsetForTest(); }

    // Wraps one address into a batch and hands back the manager's own result, which the tests
    // below find true for a new address and false for an update of a known one.
    bool Insert(const CAddress& addr, int64_t penalty = 0) { return addrman.Insert({addr}, source, penalty); }
    bool Insert(const CAddress& addr, const CNetAddr& src, int64_t penalty = 0) { return addrman.Insert({addr}, src, penalty); }
    // Returns a copy, so the result is a snapshot: call it again after an operation to see the
    // change. The lookup goes by IP alone, and a missing entry throws, which fails the test with
    // the address in the message.
    CAddrInfo Entry(const CNetAddr& addr) const
    {
        const auto info = insp.Find(addr);
        if (!info) throw std::runtime_error("no entry for " + addr.ToStringIP());
        return *info;
    }
    /** A known address in the tried table. */
    void MakeTried(const CAddress& addr, int64_t when = NOW)
    {
        // A failing ASSERT leaves only this helper, not the test that called it, so the test would
        // carry on with an address that is not tried.
        ASSERT_TRUE(Insert(addr));
        // Passing false skips the test of an occupant, so the address takes its tried slot at once
        // even if another entry holds it. With true a collision would only be queued.
        addrman.Promote(addr, false, when);
        ASSERT_TRUE(Entry(addr).fInTried);
    }
};

// Placement hashes, cross-checked with an independent double SHA-256 (Python
// hashlib) of the serialized values under the key 00 01 .. 1f.
TEST(addrman_tests, PlacementKnownAnswers)
{
    uint256 key;
    for (int i = 0; i < 32; i++) key.begin()[i] = uint8_t(i);
    // The source is 5.6.7.8. The two-argument NewBucketIndex below works from this stored source,
    // while the three-argument form takes one from the caller.
    const CAddrInfo info(CAddress(CService(V4(1, 2, 3, 4), PORT), NODE_NETWORK), V4(5, 6, 7, 8));
    EXPECT_EQ(info.TriedBucketIndex(key, {}), 128);
    EXPECT_EQ(info.BucketSlot(key, false, 128), 5);
    EXPECT_EQ(info.NewBucketIndex(key, {}), 292);
    EXPECT_EQ(info.BucketSlot(key, true, 292), 61);
}

TEST(addrman_tests, PlacementFollowsGroupsAndKey)
{
    const uint256 key = Seed(7);
    const CNetAddr src = V4(5, 6, 7, 8);
    std::set<int> tried_buckets, new_buckets_one_source;
    std::set<std::pair<int, int>> moved;
    for (int i = 0; i < 2000; i++) {
        // One /16 group: at most 8 tried buckets, whoever reports it.
        const CAddrInfo info(Addr(V4(60, 70, uint8_t(i >> 8), uint8_t(i))), V4(uint8_t(30 + i % 50), 1, 1, 1));
        const int bucket = info.TriedBucketIndex(key, {});
        tried_buckets.insert(bucket);
        // Many groups from one source group: at most 64 new buckets.
        const CAddrInfo spread(Addr(V4(uint8_t(20 + i % 70), uint8_t(i), 1, 1)), src);
        // The pairs (20 + i % 70, i mod 256) repeat only after 8960 steps, so each of the 2000
        // addresses is in a /16 of its own. With the source fixed, the number of buckets is still
        // capped.
        new_buckets_one_source.insert(spread.NewBucketIndex(key, {}));
        // Another key moves the address; the same key places it again the same way.
        EXPECT_EQ(spread.BucketSlot(key, true, 3), spread.BucketSlot(key, true, 3));
        // Records the bucket under key 7 together with the bucket under key 8, for the size check
        // after the loop.
        moved.insert({spread.NewBucketIndex(key, {}), spread.NewBucketIndex(Seed(8), {})});
    }
    // (Two of the 8 or 64 hash values may still meet in one bucket.)
    EXPECT_LE(tried_buckets.size(), 8u);
    // The lower bounds here and below catch a hash that crowds the addresses into a few buckets,
    // which the upper bounds alone would accept.
    EXPECT_GE(tried_buckets.size(), 6u);
    EXPECT_LE(new_buckets_one_source.size(), 64u);
    EXPECT_GE(new_buckets_one_source.size(), 56u);
    // At most 64 buckets occur under key 7. If that bucket also fixed the one under key 8, there
    // could be no more than 64 pairs, so a larger count shows that the key takes part in the
    // placement.
    EXPECT_GT(moved.size(), 64u);

    // With an AS map, two /16s of one AS share the same 8 candidate tried buckets.
    const std::vector<bool> asmap = asmap_builder::Padded(asmap_builder::Return(64512));
    ASSERT_TRUE(CheckAsmapForAddresses(asmap));
    std::set<int> first, second;
    // The last octet wraps at 256, so 500 steps give 256 distinct addresses per group. Comparing
    // the sets for equality works only because that many samples reach the same candidates from
    // both groups.
    for (int i = 0; i < 500; i++) {
        first.insert(CAddrInfo(Addr(V4(60, 70, 1, uint8_t(i))), src).TriedBucketIndex(key, asmap));
        second.insert(CAddrInfo(Addr(V4(81, 9, 1, uint8_t(i))), src).TriedBucketIndex(key, asmap));
    }
    EXPECT_EQ(first, second);
    EXPECT_LE(first.size(), 8u);
}

TEST(addrman_tests, IsWorthlessBoundaries)
{
    constexpr int64_t DAY = 24 * 60 * 60;
    // Most limits appear as a pair of rows one second or one attempt apart, so a comparison
    // changed from > to >= fails one of them. The rows at offset -100 have a fresh time, which
    // leaves the attempt counts to decide.
    const struct {
        int64_t time_offset; // nTime - now; the time itself when absolute
        bool absolute;
        int64_t last_attempt; // 0: never
        int64_t last_success; // 0: never
        // Failures weigh differently with and without a past success: 3 are enough when there was
        // none, while 10 are needed once the last success is more than 7 days old. Exactly 7 days
        // does not count as more.
        int attempts;
        bool worthless;
    } cases[] = {
        {601, false, 0, 0, 0, true},                // seen more than 10 minutes in the future
        {600, false, 0, 0, 0, false},
        {601, false, NOW - 60, 0, 0, false},        // tried within the last minute
        {601, false, NOW - 61, 0, 0, true},
        {0, true, 0, 0, 0, true},                   // never seen
        {-30 * DAY - 1, false, 0, 0, 0, true},      // not seen for more than 30 days
        {-30 * DAY, false, 0, 0, 0, false},
        {-100, false, 0, 0, 2, false},              // never successful: 3 attempts
        {-100, false, 0, 0, 3, true},
        {-100, false, 0, NOW - 7 * DAY - 1, 10, true}, // last success over 7 days ago: 10 attempts
        {-100, false, 0, NOW - 7 * DAY - 1, 9, false},
        {-100, false, 0, NOW - 7 * DAY, 10, false},
    };
    for (const auto& c : cases) {
        // Relative rows are added to NOW: -30 * DAY - 1 gives 1700000000 - 2592001 = 1697407999.
        // The absolute row is needed because 0 means never seen rather than an age.
        CAddrInfo info(Addr(V4(1, 2, 3, 4), uint32_t(c.absolute ? c.time_offset : NOW + c.time_offset)), V4(5, 6, 7, 8));
        info.nLastAttemptTime = c.last_attempt;
        info.nLastSuccessTime = c.last_success;
        info.nAttemptsSinceSuccess = c.attempts;
        EXPECT_EQ(info.IsWorthless(NOW), c.worthless)
            << c.time_offset << " " << c.last_attempt << " " << c.last_success << " " << c.attempts;
    }
}

TEST(addrman_tests, SelectionWeight)
{
    // Two factors multiply: 0.01 if the last attempt is less than 600 seconds old, and 0.66 for
    // each attempt up to the eighth. So 3 attempts give 0.287496, 12 attempts count as 8 and give
    // about 0.036, and 12 attempts with one 10 seconds ago give about 0.00036.
    const struct {
        int64_t last_attempt;
        int attempts;
        double weight;
    } cases[] = {
        {NOW - 599, 0, 0.01},
        {NOW - 600, 0, 1.0},
        {NOW + 50, 0, 0.01}, // an attempt in the future counts as recent
        {0, 3, std::pow(0.66, 3)},
        {0, 12, std::pow(0.66, 8)},
        {NOW - 10, 12, 0.01 * std::pow(0.66, 8)},
    };
    for (const auto& c : cases) {
        CAddrInfo info(Addr(V4(1, 2, 3, 4)), V4(5, 6, 7, 8));
        info.nLastAttemptTime = c.last_attempt;
        info.nAttemptsSinceSuccess = c.attempts;
        // Compares within a few units in the last place, since the weight may be multiplied up in
        // another order than std::pow uses.
        EXPECT_DOUBLE_EQ(info.SelectionWeight(NOW), c.weight) << c.last_attempt << " " << c.attempts;
    }
}

TEST_F(addrman_ops_tests, InsertRefusesUnroutable)
{
    // These are private, loopback and unspecified addresses. The checks after the loop make sure
    // that a refused address leaves no entry behind.
    for (const char* ip : {"10.0.0.1", "127.0.0.1", "192.168.1.1", "0.0.0.0"}) {
        EXPECT_FALSE(Insert(Addr(AddrFromText(ip)))) << ip;
    }
    EXPECT_EQ(addrman.EntryCount(), 0u);
    EXPECT_EQ(insp.NewCount(), 0);
}

TEST_F(addrman_ops_tests, InsertNewAndKnownAddresses)
{
    const CNetAddr ip = V4(60, 1, 2, 3);
    // The capture must exist before the insertion whose message it is to see, and the category
    // must be on by then too.
    LogCapture log;
    LogCategoriesGuard categories(RADuz::ADDRMAN);
    EXPECT_TRUE(Insert(Addr(ip, NOW - 5000), 1000));
    EXPECT_TRUE(log.Contains("Added 1 addresses from 5.6.7.8: 0 tried, 1 new\n"));
    CAddrInfo info = Entry(ip);
    // The report says NOW - 5000 and the penalty takes off another 1000 seconds.
    EXPECT_EQ(info.nTime, NOW - 6000); // penalty applied
    EXPECT_EQ(info.nRefCount, 1);
    EXPECT_EQ(info.sourceAddr, source);

    // A second port shares the entry, which keeps its first port.
    EXPECT_FALSE(Insert(Addr(ip, NOW - 5000, PORT + 1)));
    EXPECT_EQ(Entry(ip).PortNumber(), PORT);
    EXPECT_EQ(addrman.EntryCount(), 1u);

    // Newer by no more than the interval (1 hour for a recent report): unchanged.
    EXPECT_FALSE(Insert(Addr(ip, NOW - 6000 + 3600)));
    // The report was NOW - 2400, exactly 3600 seconds newer than the stored time. The difference
    // must exceed the interval, so one more second is what moves it below.
    EXPECT_EQ(Entry(ip).nTime, NOW - 6000);
    // Newer by more: the time moves, without a new reference (the call ends there without penalty).
    EXPECT_FALSE(Insert(Addr(ip, NOW - 6000 + 3601), V4(90, 1, 1, 1)));
    EXPECT_EQ(Entry(ip).nTime, NOW - 6000 + 3601);
    EXPECT_EQ(Entry(ip).nRefCount, 1);

    // A report older than a day uses the one-day interval.
    const CNetAddr old_ip = V4(60, 9, 2, 3);
    // Three days back, so that the report one day later is itself still more than a day old and
    // the longer interval applies to it.
    const uint32_t old_time = NOW - 3 * 86400;
    ASSERT_TRUE(Insert(Addr(old_ip, old_time)));
    EXPECT_FALSE(Insert(Addr(old_ip, old_time + 86400)));
    EXPECT_EQ(Entry(old_ip).nTime, old_time);
    EXPECT_FALSE(Insert(Addr(old_ip, old_time + 86401)));
    EXPECT_EQ(Entry(old_ip).nTime, old_time + 86401);

    // A reported time of 0 only merges the services.
    EXPECT_FALSE(Insert(Addr(ip, 0, PORT, NODE_WITNESS)));
    // Fetched again because info is a copy from before the updates.
    info = Entry(ip);
    EXPECT_EQ(info.nServices, NODE_NETWORK | NODE_WITNESS);
    // The earlier time stays: a report without a time must not wipe out what is known.
    EXPECT_EQ(info.nTime, NOW - 6000 + 3601);
    // The inspector answers with text, so comparing with the empty string prints the broken rule
    // when the test fails.
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(addrman_ops_tests, ReferencesGrowToEightAndNeverInTried)
{
    const CNetAddr ip = V4(60, 1, 2, 3);
    ASSERT_TRUE(Insert(Addr(ip, NOW - 100000)));
    // Fresher reports from other source groups with a penalty may add references,
    // each twice as hard as the last, but never more than 8.
    uint32_t reported = NOW - 100000;
    // New references are a matter of chance, so the loop runs until the eighth appears, with 3000
    // tries as a cap. The ASSERT after it fails if the cap is hit first.
    for (int i = 0; i < 3000 && Entry(ip).nRefCount < 8; i++) {
        // Each report must be newer than the last one to carry news about the address.
        reported += 10;
        // i % 70 and i / 70 together give each try a source /16 of its own: i = 75 reports from
        // 25.1.1.1. A repeated source group could lead to a bucket that already holds the entry.
        Insert(Addr(ip, reported), V4(uint8_t(20 + i % 70), uint8_t(i / 70), 1, 1), 1);
        ASSERT_EQ(insp.CheckInvariants(), "");
    }
    ASSERT_EQ(Entry(ip).nRefCount, 8);
    // Eight references means eight different buckets, since an entry is not listed twice in one.
    EXPECT_EQ(insp.NewBuckets(ip).size(), 8u);
    for (int i = 0; i < 200; i++) {
        reported += 10;
        Insert(Addr(ip, reported), V4(uint8_t(20 + i % 70), 200, uint8_t(i), 1), 1);
    }
    EXPECT_EQ(Entry(ip).nRefCount, 8);

    // Once tried, an entry gains no reference.
    addrman.Promote(Addr(ip), false, NOW);
    ASSERT_TRUE(Entry(ip).fInTried);
    for (int i = 0; i < 50; i++) {
        reported += 10;
        EXPECT_FALSE(Insert(Addr(ip, reported), V4(uint8_t(20 + i), 77, 1, 1), 1));
    }
    EXPECT_TRUE(Entry(ip).fInTried);
    // Promotion gave up all eight references. An entry is either in the tried table with none, or
    // in the new table with at least one.
    EXPECT_EQ(Entry(ip).nRefCount, 0);
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(addrman_ops_tests, NewSlotCollisions)
{
    // The pair is searched with the manager's own key because slots depend on it. The second
    // manager below starts from the same seed, so the same pair collides there.
    const auto [first, second] = CollidingPair(insp.Key(), false, source, 60, 1);

    // A newcomer finds its slot taken by a good entry: dropped, still reported as new.
    {
        LogCapture log;
        LogCategoriesGuard categories(RADuz::ADDRMAN);
        ASSERT_TRUE(Insert(first));
        EXPECT_TRUE(Insert(second));
        EXPECT_TRUE(log.Contains("Added 1 addresses from 5.6.7.8: 0 tried, 1 new\n"));
    }
    EXPECT_TRUE(insp.Find(first));
    // The true result of the insertion does not mean that the address was kept: the count covers
    // newcomers that lost their slot. Look the address up when it matters.
    EXPECT_FALSE(insp.Find(second));
    EXPECT_EQ(addrman.EntryCount(), 1u);

    // A worthless occupant (never seen: time 0) is overwritten and deleted.
    CAddrMan other(Seed(1));
    AddrManInspector other_insp(other);
    ASSERT_TRUE(other.Insert({Addr(first, 0)}, source));
    ASSERT_TRUE(other.Insert({second}, source));
    EXPECT_FALSE(other_insp.Find(first));
    EXPECT_TRUE(other_insp.Find(second));
    EXPECT_EQ(other_insp.CheckInvariants(), "");
}

TEST_F(addrman_ops_tests, NewcomerTakesSlotOfMultiplyReferencedEntry)
{
    const auto [first, second] = CollidingPair(insp.Key(), false, source, 60, 1);
    // Give first a second reference through another source group.
    ASSERT_TRUE(Insert(first));
    uint32_t reported = first.nTime;
    // The second reference comes by chance, so the loop tries up to 200 fresher reports from 70
    // source groups.
    for (int i = 0; i < 200 && Entry(first).nRefCount < 2; i++) {
        reported += 10;
        Insert(Addr(first, reported), V4(uint8_t(20 + i % 70), 3, 3, 3), 1);
    }
    ASSERT_EQ(Entry(first).nRefCount, 2);
    EXPECT_TRUE(Insert(second));
    // The occupant is still good but has a spare reference, so it gives up the contested slot and
    // lives on in its other bucket. With a single reference it would have kept the slot, as in
    // NewSlotCollisions.
    EXPECT_EQ(Entry(first).nRefCount, 1);
    EXPECT_EQ(Entry(second).nRefCount, 1);
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(addrman_ops_tests, Promote)
{
    const CAddress addr = Addr(V4(60, 1, 2, 3), NOW - 500);

    // Unknown service: only the promotion time changes.
    addrman.Promote(addr, true, NOW - 10);
    EXPECT_EQ(insp.LastPromoteTime(), NOW - 10);
    EXPECT_EQ(addrman.EntryCount(), 0u);

    ASSERT_TRUE(Insert(addr));
    // Leaves one counted attempt on the entry, so that the 0 expected after the promotion shows a
    // reset and not just the starting value.
    addrman.RecordAttempt(addr, true, NOW - 5);
    // Another port: nothing happens.
    addrman.Promote(CService(addr, PORT + 1), true, NOW);
    // Entries are found by IP, but a promotion applies only if the port matches as well. A success
    // on one port says nothing about another.
    EXPECT_FALSE(Entry(addr).fInTried);

    LogCapture log;
    LogCategoriesGuard categories(RADuz::ADDRMAN);
    addrman.Promote(addr, true, NOW);
    const CAddrInfo info = Entry(addr);
    EXPECT_TRUE(info.fInTried);
    EXPECT_EQ(info.nLastSuccessTime, NOW);
    EXPECT_EQ(info.nLastAttemptTime, NOW);
    EXPECT_EQ(info.nAttemptsSinceSuccess, 0);
    EXPECT_EQ(info.nTime, NOW - 500); // the time seen is left alone
    // The entry moves: its only reference in the new table goes when it enters the tried one.
    EXPECT_EQ(insp.NewCount(), 0);
    EXPECT_EQ(insp.TriedCount(), 1);
    EXPECT_TRUE(log.Contains("Moving 60.1.2.3:26066 to tried\n"));
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(addrman_ops_tests, TriedCollisionWithAndWithoutTest)
{
    const auto [occupant, newcomer] = CollidingPair(insp.Key(), true, source, 60, 1);
    // The occupant must be in the tried table before the newcomer is promoted, or there would be
    // no collision.
    MakeTried(occupant);
    ASSERT_TRUE(Insert(newcomer));

    {
        LogCapture log;
        LogCategoriesGuard categories(RADuz::ADDRMAN);
        addrman.Promote(newcomer, true, NOW);
        EXPECT_TRUE(log.Contains(strprintf("Collision inserting element into tried table (%s), moving %s to m_tried_collisions=0\n",
                                           occupant.AddrPortText(), newcomer.AddrPortText())));
    }
    // With the test requested the newcomer stays in the new table and only its id is queued, until
    // the occupant has been probed or the collision is settled.
    EXPECT_FALSE(Entry(newcomer).fInTried);
    EXPECT_EQ(insp.CollisionCount(), 1u);
    // The feeler probes the occupant.
    const CAddrInfo probe = addrman.PickTriedCollision();
    // The cast compares IP and port only, leaving out times and services.
    EXPECT_EQ(static_cast<const CService&>(probe), static_cast<const CService&>(occupant));

    // Without the test, the newcomer takes the slot and the occupant goes back with one reference.
    addrman.Promote(newcomer, false, NOW);
    EXPECT_TRUE(Entry(newcomer).fInTried);
    EXPECT_FALSE(Entry(occupant).fInTried);
    EXPECT_EQ(Entry(occupant).nRefCount, 1);
    EXPECT_EQ(insp.CheckInvariants(), "");

    // The queued id now has no collision: settling it promotes nothing more and empties the set.
    addrman.SettleCollisions();
    // The promotion without a test did not take the id off the queue, so this call has to clear
    // it.
    EXPECT_EQ(insp.CollisionCount(), 0u);
    EXPECT_FALSE(addrman.PickTriedCollision().IsWellFormed());
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(addrman_ops_tests, AtMostTenQueuedCollisions)
{
    for (uint8_t group = 0; group < 12; group++) {
        // Each round uses its own /16, 60.10 up to 60.21, to get a separate colliding pair.
        const auto [occupant, newcomer] = CollidingPair(insp.Key(), true, source, 60, uint8_t(10 + group));
        MakeTried(occupant);
        ASSERT_TRUE(Insert(newcomer));
        addrman.Promote(newcomer, true, NOW);
        EXPECT_FALSE(Entry(newcomer).fInTried);
    }
    // Twelve collisions arose but the queue stops at ten. The last two newcomers stay in the new
    // table, neither promoted nor queued.
    EXPECT_EQ(insp.CollisionCount(), 10u);
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(addrman_ops_tests, SettleCollisions)
{
    constexpr int64_t HOUR = 3600;
    // An occupant with a recent success keeps its slot and the case is closed. Otherwise an
    // attempt that has had time to fail evicts it, while one 30 seconds old leaves the case open.
    // An occupant that was not tried since is evicted only once the newcomer's own success is old
    // enough: 41 minutes is, 39 is not.
    const struct {
        const char* name;
        int64_t occupant_success; // also its last attempt
        int64_t occupant_attempt; // 0: none after the success
        int64_t newcomer_success;
        bool pending;
        bool replaced;
    } cases[] = {
        {"occupant connected 3 hours ago", NOW - 3 * HOUR, 0, NOW - HOUR, false, false},
        {"occupant tried 30 seconds ago", NOW - 5 * HOUR, NOW - 30, NOW - HOUR, true, false},
        {"occupant tried 2 minutes ago", NOW - 5 * HOUR, NOW - 120, NOW - HOUR, false, true},
        {"untested, newcomer success 41 minutes ago", NOW - 5 * HOUR, 0, NOW - 41 * 60, false, true},
        {"untested, newcomer success 39 minutes ago", NOW - 5 * HOUR, 0, NOW - 39 * 60, true, false},
    };
    for (const auto& c : cases) {
        CAddrMan am(Seed(2));
        AddrManInspector in(am);
        const auto [occupant, newcomer] = CollidingPair(in.Key(), true, source, 60, 1);
        ASSERT_TRUE(am.Insert({occupant}, source));
        // Sets both the last success and the last attempt of the occupant to this time.
        am.Promote(occupant, false, c.occupant_success);
        // An attempt later than the success tells the manager that the occupant was probed and did
        // not answer. It is passed as uncounted, so only the attempt time matters here.
        if (c.occupant_attempt) am.RecordAttempt(occupant, false, c.occupant_attempt);
        ASSERT_TRUE(am.Insert({newcomer}, source));
        // Queues the collision, and its time is the newcomer success that the last two rows vary.
        am.Promote(newcomer, true, c.newcomer_success);
        ASSERT_EQ(in.CollisionCount(), 1u) << c.name;

        am.SettleCollisions();
        EXPECT_EQ(in.CollisionCount(), c.pending ? 1u : 0u) << c.name;
        EXPECT_EQ(in.Find(newcomer)->fInTried, c.replaced) << c.name;
        // An evicted occupant returns to the new table instead of being deleted, so Find still
        // yields an entry here.
        EXPECT_EQ(in.Find(occupant)->fInTried, !c.replaced) << c.name;
        EXPECT_EQ(in.CheckInvariants(), "") << c.name;
    }
}

TEST_F(addrman_ops_tests, AttemptsCountedOnceBetweenPromotions)
{
    const CAddress addr = Addr(V4(60, 1, 2, 3));
    const CAddress other = Addr(V4(61, 1, 2, 3));
    ASSERT_TRUE(Insert(addr));
    ASSERT_TRUE(Insert(other));
    addrman.RecordAttempt(addr, true, NOW - 50);
    addrman.RecordAttempt(addr, true, NOW - 40);
    // The second attempt only moves the attempt time. Without this limit a node that is offline
    // itself would soon mark good addresses as failing.
    EXPECT_EQ(Entry(addr).nAttemptsSinceSuccess, 1);
    EXPECT_EQ(Entry(addr).nLastAttemptTime, NOW - 40);
    addrman.RecordAttempt(addr, false, NOW - 35); // not counted at all
    EXPECT_EQ(Entry(addr).nAttemptsSinceSuccess, 1);
    // Any promotion opens the next count.
    addrman.Promote(other, true, NOW - 30);
    addrman.RecordAttempt(addr, true, NOW - 20);
    addrman.RecordAttempt(addr, true, NOW - 10);
    // The attempt at NOW - 20 is the first after the promotion at NOW - 30 and counts; the one at
    // NOW - 10 does not.
    EXPECT_EQ(Entry(addr).nAttemptsSinceSuccess, 2);
    // Another port is not this service.
    addrman.Promote(other, true, NOW - 5);
    addrman.RecordAttempt(CService(addr, PORT + 1), true, NOW);
    // The promotion at NOW - 5 had opened a new count, so it is the wrong port alone that keeps
    // the number at 2.
    EXPECT_EQ(Entry(addr).nAttemptsSinceSuccess, 2);
}

TEST_F(addrman_ops_tests, Select)
{
    // An empty manager answers with an address that is not well formed. Callers have to check for
    // that, as nothing is thrown.
    EXPECT_FALSE(addrman.Select().IsWellFormed());
    EXPECT_FALSE(addrman.Select(true).IsWellFormed());

    const CAddress tried = Addr(V4(60, 1, 2, 3));
    MakeTried(tried);
    // Only tried entries: nothing for new-only.
    EXPECT_FALSE(addrman.Select(true).IsWellFormed());
    EXPECT_EQ(static_cast<const CService&>(addrman.Select()), static_cast<const CService&>(tried));

    const CAddress fresh = Addr(V4(61, 1, 2, 3));
    ASSERT_TRUE(Insert(fresh));
    for (int i = 0; i < 20; i++) {
        // Selection is random, hence the repetition: a single draw could return the new entry even
        // if tried ones were allowed.
        EXPECT_EQ(static_cast<const CService&>(addrman.Select(true)), static_cast<const CService&>(fresh));
    }
    std::set<CService> seen;
    for (int i = 0; i < 100; i++) seen.insert(addrman.Select());
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(addrman_ops_tests, GetAddrSample)
{
    // Counts stored entries instead of tries, because an address can lose its slot to an earlier
    // one. Using each address as its own source spreads them over many buckets.
    for (int i = 0; addrman.EntryCount() < 100; i++) {
        const CNetAddr ip = V4(uint8_t(20 + i % 70), uint8_t(i / 70), 1, 1);
        Insert(Addr(ip), ip);
    }
    // The arguments are a maximum count and a percentage, with 0 for no limit. Of 100 entries 23
    // percent is 23, and the smaller of 10 and 23 wins in the next check.
    EXPECT_EQ(addrman.GetAddr(0, 23).size(), 23u);
    EXPECT_EQ(addrman.GetAddr(10, 23).size(), 10u);
    EXPECT_EQ(addrman.GetAddr(0, 0).size(), 100u);

    // Worthless entries are skipped.
    const auto sample = addrman.GetAddr(0, 0);
    for (int i = 0; i < 5; i++) {
        addrman.RecordAttempt(sample[i], true, NOW - 1000 - i);
        addrman.Promote(Addr(V4(1, 1, 1, 1)), true, NOW - 999 + i); // opens the next count
        addrman.RecordAttempt(sample[i], true, NOW - 900);
        addrman.Promote(Addr(V4(1, 1, 1, 1)), true, NOW - 800);
        addrman.RecordAttempt(sample[i], true, NOW - 700);
    }
    const auto after = addrman.GetAddr(0, 0);
    EXPECT_EQ(after.size(), 95u);
    std::set<CService> kept(after.begin(), after.end());
    // The set drops repeats, so the equal size shows that no address was handed out twice.
    EXPECT_EQ(kept.size(), 95u);
    for (int i = 0; i < 5; i++) EXPECT_FALSE(kept.count(sample[i]));
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(addrman_ops_tests, RecordConnectedAndUpdateServices)
{
    const CAddress addr = Addr(V4(60, 1, 2, 3), NOW - 5000, PORT, ServiceFlags(NODE_NETWORK | NODE_WITNESS));
    ASSERT_TRUE(Insert(addr));
    addrman.RecordConnected(addr, NOW - 5000 + 1200);
    // The report is 1200 seconds newer than the stored time, which is not yet enough; 1201 seconds
    // is. The attempt with another port in between changes nothing.
    EXPECT_EQ(Entry(addr).nTime, NOW - 5000);
    addrman.RecordConnected(CService(addr, PORT + 1), NOW);
    EXPECT_EQ(Entry(addr).nTime, NOW - 5000);
    addrman.RecordConnected(addr, NOW - 5000 + 1201);
    EXPECT_EQ(Entry(addr).nTime, NOW - 5000 + 1201);

    addrman.UpdateServices(addr, NODE_BLOOM);
    EXPECT_EQ(Entry(addr).nServices, NODE_BLOOM); // replaced, not merged
    addrman.UpdateServices(CService(addr, PORT + 1), NODE_NETWORK);
    EXPECT_EQ(Entry(addr).nServices, NODE_BLOOM);
}

/** The stored fields of every entry, and whether it is tried. */
std::map<CNetAddr, std::string> StoredState(const AddrManInspector& insp)
{
    // The reference count and the last attempt time are left out because they do not survive a
    // save: a reloaded new entry holds one reference, and the record has no field for the attempt.
    std::map<CNetAddr, std::string> out;
    for (const auto& [addr, info] : insp.Entries()) {
        out[addr] = strprintf("%s %u %x %s %d %d %d", info.AddrPortText(), info.nTime, uint64_t(info.nServices),
                              info.sourceAddr.ToStringIP(), info.nLastSuccessTime, info.nAttemptsSinceSuccess, info.fInTried);
    }
    return out;
}

// Random operations on a seeded manager: every table invariant holds after
// each step, and a round trip through the peers.dat body keeps every entry.
TEST(addrman_tests, RandomOperationsKeepInvariants)
{
    MockTimeGuard time{NOW};
    ResetTimeOffsetForTest();
    // The fixed seed repeats the sequence of operations, so the step number in a failure message
    // leads back to the same point.
    std::mt19937 rng(20240607);
    // Yields 0 to n - 1, so n must be positive. Plain modulo keeps the numbers the same across
    // standard libraries, which the standard distributions do not promise.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    std::vector<CNetAddr> pool, sources;
    // Just 400 addresses in 45 groups of /16, so that the steps keep hitting known entries and
    // shared slots.
    for (int i = 0; i < 400; i++) pool.push_back(V4(uint8_t(20 + i % 9), uint8_t(i % 5), uint8_t(i), uint8_t(i / 7 + 1)));
    for (int i = 0; i < 25; i++) sources.push_back(V4(uint8_t(100 + i % 12), uint8_t(i), 3, 4));
    // One of two ports at random, so about half of the calls for a stored address name the wrong
    // service.
    auto service = [&] { return CService(pool[pick(int(pool.size()))], uint16_t(PORT + pick(2))); };

    auto addrman = std::make_unique<CAddrMan>(Seed(3));
    int64_t now = NOW;
    for (int step = 0; step < 3000; step++) {
        // Made anew in each step because a round trip puts another manager in place of this one.
        AddrManInspector insp(*addrman);
        const int op = pick(12);
        switch (op) {
        case 0:
        case 1:
        case 2: {
            std::vector<CAddress> batch;
            for (int n = pick(8) + 1; n > 0; n--) {
                // Times run from almost 40 days ago to almost 20 minutes ahead, which crosses both
                // limits of worthlessness: 30 days back and 10 minutes forward.
                batch.emplace_back(service(), ServiceFlags(1 << pick(4)), uint32_t(now - pick(40 * 86400) + pick(1200)));
                if (pick(10) == 0) batch.back().nTime = 0;
            }
            addrman->Insert(batch, sources[pick(int(sources.size()))], pick(3) * 3600);
            break;
        }
        case 3:
            // Ages up to about five and a half hours let SettleCollisions meet both fresh and
            // stale occupants.
            addrman->Promote(service(), pick(2), now - pick(20000));
            break;
        case 4:
            addrman->RecordAttempt(service(), pick(3) != 0, now - pick(20000));
            break;
        case 5:
            addrman->RecordConnected(service(), now - pick(3000));
            break;
        case 6:
            addrman->UpdateServices(service(), ServiceFlags(pick(16)));
            break;
        case 7:
            addrman->Select(pick(2));
            (void)addrman->PickTriedCollision();
            break;
        case 8:
            addrman->GetAddr(pick(50), pick(100));
            break;
        case 9:
            addrman->SettleCollisions();
            break;
        case 10:
            // The local time and the mocked clock move together and only forward, by less than two
            // hours a step.
            now += pick(7200);
            SetMockTime(now);
            break;
        case 11: {
            if (pick(10) != 0) break;
            CDataStream stream(STREAM_TYPE_DISK, 210400);
            addrman->Serialize(stream);
            // Starts from another seed on purpose: the key comparison below then shows that the
            // stored key replaced it.
            auto loaded = std::make_unique<CAddrMan>(Seed(uint8_t(step)));
            loaded->Deserialize(stream);
            AddrManInspector loaded_insp(*loaded);
            ASSERT_EQ(loaded_insp.CheckInvariants(), "") << "after a round trip at step " << step;
            EXPECT_EQ(StoredState(loaded_insp), StoredState(insp)) << step;
            // A new entry comes back in one of the buckets that held it.
            for (const auto& [addr, info] : loaded_insp.Entries()) {
                if (info.fInTried) continue;
                const std::vector<int> now_in = loaded_insp.NewBuckets(addr);
                const std::vector<int> was_in = insp.NewBuckets(addr);
                ASSERT_EQ(now_in.size(), 1u) << step;
                // An entry may have had several buckets before the save but has one afterwards,
                // and it must be one of the old ones because the bucketing did not change.
                EXPECT_NE(std::find(was_in.begin(), was_in.end(), now_in[0]), was_in.end()) << step;
            }
            EXPECT_EQ(loaded_insp.Key(), insp.Key());
            // Destroys the old manager, so insp must not be used from here on. The check after the
            // switch builds its own inspector for that reason.
            addrman = std::move(loaded);
            break;
        }
        }
        ASSERT_EQ(AddrManInspector(*addrman).CheckInvariants(), "") << "step " << step << " op " << op;
    }
    AddrManInspector insp(*addrman);
    // Guards against a hollow run: the invariants would also hold for tables that stayed nearly
    // empty.
    EXPECT_GT(insp.NewCount(), 50);
    EXPECT_GT(insp.TriedCount(), 10);
}

// ----- The peers.dat body -----

constexpr int FILE_VERSION = 210400;

/** Writes a peers.dat body field by field. */
struct BodyWriter {
    CDataStream s{STREAM_TYPE_DISK, FILE_VERSION};

    BodyWriter(uint8_t format, uint8_t compat, const uint256& key, int32_t n_new, int32_t n_tried, int32_t bucket_field)
    {
        // The header takes 1 + 1 + 32 + 4 + 4 + 4 = 46 bytes. The counts and the bucket field are
        // written as given, so tests can pass values that do not fit what follows.
        s << format << compat << key << n_new << n_tried << bucket_field;
    }
    void Record(const CAddrInfo& info, bool v2)
    {
        // Switches the address format for this one record while the stream keeps its plain version
        // for the rest. The caller writes the new records first and the tried ones after them, in
        // the numbers the header announced.
        VersionOverrideStream<CDataStream> o(&s, s.GetType(), v2 ? FILE_VERSION | ADDR_V2_STREAM_FLAG : FILE_VERSION);
        o << info;
    }
    /** 'count' bucket lists; the ones not named are empty. */
    void Buckets(const std::map<int, std::vector<int32_t>>& lists, int count = ADDRMAN_NEW_BUCKET_COUNT)
    {
        // The reader takes the number of lists from the header's bucket field, so count has to
        // agree with it. Each list is its length followed by indexes into the new records, counted
        // from 0.
        for (int b = 0; b < count; b++) {
            const auto it = lists.find(b);
            if (it == lists.end()) {
                s << int32_t{0};
                continue;
            }
            s << int32_t(it->second.size());
            for (int32_t index : it->second) s << index;
        }
    }
};

CAddrInfo Record(const CNetAddr& ip, uint16_t port = PORT, const CNetAddr& src = V4(5, 6, 7, 8))
{
    return CAddrInfo(Addr(ip, NOW - 100, port), src);
}

class addrman_file_tests : public ::testing::Test
{
protected:
    MockTimeGuard time{NOW};
    // Differs from the seeds of the managers that load the bodies, so finding it in a manager
    // proves it was read from the stream.
    const uint256 key = Seed(9);
    void SetUp() override { ResetTimeOffsetForTest(); }

    /** The reader's failure text ("" on success). */
    static std::string ReadFailure(CAddrMan& addrman, CDataStream s)
    {
        // The stream is passed by value, so reading uses up a copy and the caller's body stays
        // whole.
        return FailureOf([&] { addrman.Deserialize(s); });
    }
};

TEST_F(addrman_file_tests, EntryRecordIs35Bytes)
{
    CAddrInfo info(CAddress(CService(V4(1, 2, 3, 4), PORT), NODE_NETWORK, 1600000000), V4(5, 6, 7, 8));
    CDataStream s(STREAM_TYPE_DISK, FILE_VERSION | ADDR_V2_STREAM_FLAG);
    s << info;
    // The parts are 4 + 4 + 1 + 6 + 2 + 6 + 8 + 4 = 35 bytes: version with the address flag, time,
    // services, address, port, source, last success and attempts. Integers are little-endian, so
    // 1600000000 = 0x5f5e1000 appears as 00105e5f, but the port is big-endian.
    EXPECT_EQ(BytesToHex(MakeUCharSpan(s)), "e0350320" "00105e5f" "01" "010401020304" "65d2" "010405060708" "0000000000000000" "00000000");
}

TEST_F(addrman_file_tests, EmptyManagerBody)
{
    CAddrMan addrman(Seed(4));
    CDataStream s(STREAM_TYPE_DISK, FILE_VERSION);
    addrman.Serialize(s);
    // A header of 46 bytes, 1024 empty bucket lists of 4 bytes each and 32 bytes of AS map
    // checksum: 46 + 4096 + 32 = 4174.
    ASSERT_EQ(s.size(), 4174u);
    const std::string hex = BytesToHex(MakeUCharSpan(s));
    const uint256 stored_key = AddrManInspector(addrman).Key();
    // Format 3, then the compatibility byte 0x23 = 35, which is 32 plus the lowest format that a
    // reader must know.
    EXPECT_EQ(hex.substr(0, 4), "0323");
    EXPECT_EQ(hex.substr(4, 64), BytesToHex(stored_key));
    // No new and no tried entries, then the bucket field 1024 ^ (1 << 30) = 0x40000400 with its
    // low byte first.
    EXPECT_EQ(hex.substr(68, 24), "00000000" "00000000" "00040040");
    EXPECT_EQ(hex.substr(92), std::string((4096 + 32) * 2, '0'));

    CAddrMan loaded(Seed(5));
    loaded.Deserialize(s);
    AddrManInspector insp(loaded);
    EXPECT_EQ(insp.Key(), stored_key);
    EXPECT_EQ(loaded.EntryCount(), 0u);
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(addrman_file_tests, FormatAndCompatibilityBytes)
{
    const std::string unsupported =
        "Unsupported format of addrman database: 3. It is compatible with formats >=%u, but the maximum supported by this version of Vorn Core is 3.";
    // The reader takes 32 from the compatibility byte and compares the result with 3. So 35
    // passes, 36 asks for format 4, and 0 becomes 224 in eight bits and is refused as well. The
    // format byte alone does not cause a refusal.
    const struct {
        uint8_t format;
        uint8_t compat;
        std::string failure;
    } cases[] = {
        {3, 35, ""},
        {4, 35, ""}, // a newer format that says format 3 can read it
        {3, 36, strprintf(unsupported, 4)},
        {3, 0, strprintf(unsupported, 224)}, // below 32 wraps around
    };
    for (const auto& c : cases) {
        BodyWriter body(c.format, c.compat, key, 1, 0, ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30));
        body.Record(Record(V4(60, 1, 2, 3)), true);
        body.Buckets({});
        body.s << uint256();
        CAddrMan addrman(Seed(1));
        EXPECT_EQ(ReadFailure(addrman, body.s), c.failure) << int(c.format) << " " << int(c.compat);
        if (c.failure.empty()) {
            // The entry is in no bucket list but is still loaded, which shows that the body was
            // read to its end.
            EXPECT_EQ(addrman.EntryCount(), 1u);
        }
    }
}

TEST_F(addrman_file_tests, CountLimits)
{
    const struct {
        // The limits are the table capacities: 1024 buckets of 64 slots make 65536 new entries,
        // and 16384 is the tried limit. The rows test each limit and the value just past it.
        int32_t n_new, n_tried;
        std::string failure;
    } cases[] = {
        // Accepted counts read on and run out of records.
        {65536, 0, "CDataStream::read(): end of data"},
        {65537, 0, "Corrupt CAddrMan serialization, nNew exceeds limit."},
        {0, 16384, "CDataStream::read(): end of data"},
        {0, 16385, "Corrupt CAddrMan serialization, nTried exceeds limit."},
        {-1, 0, "Corrupt CAddrMan serialization, nNew is negative."},
        {0, -1, "Corrupt CAddrMan serialization, nTried is negative."},
        {std::numeric_limits<int32_t>::min(), 0, "Corrupt CAddrMan serialization, nNew is negative."},
    };
    for (const auto& c : cases) {
        BodyWriter body(3, 35, key, c.n_new, c.n_tried, ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30));
        body.Buckets({});
        body.s << uint256();
        CAddrMan addrman(Seed(1));
        EXPECT_EQ(ReadFailure(addrman, body.s), c.failure) << c.n_new << " " << c.n_tried;
    }
}

TEST_F(addrman_file_tests, StoredBucketsKeptOnlyWhenBucketingUnchanged)
{
    const CAddrInfo listed_twice = Record(V4(60, 1, 2, 3));
    const CAddrInfo unlisted = Record(V4(61, 1, 2, 3));
    // Stored buckets are used only if the bucket count is the current one and the body carries a
    // matching AS map checksum. If either fails, each new entry is placed again from its hash.
    const struct {
        const char* name;
        uint8_t format;
        int32_t bucket_field;
        int bucket_lists;
        bool restored;
    } cases[] = {
        {"format 2, 1024 buckets, same AS map", 2, ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30), ADDRMAN_NEW_BUCKET_COUNT, true},
        {"format 3, 1024 buckets, same AS map", 3, ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30), ADDRMAN_NEW_BUCKET_COUNT, true},
        {"format 3, 1023 buckets", 3, 1023 ^ (1 << 30), 1023, false},
        {"format 1: no AS map checksum", 1, ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30), ADDRMAN_NEW_BUCKET_COUNT, false},
        {"format 0: count without XOR", 0, ADDRMAN_NEW_BUCKET_COUNT, ADDRMAN_NEW_BUCKET_COUNT, false},
    };
    for (const auto& c : cases) {
        // The compatibility byte 32 means that a reader of format 0 would do, so all formats in
        // the table are let in.
        BodyWriter body(c.format, 32, key, 2, 0, c.bucket_field);
        body.Record(listed_twice, c.format >= 3);
        body.Record(unlisted, c.format >= 3);
        // Entry 0 in buckets 5 and 700 (the last wins); entry 1 in no list; index 7 does not exist.
        body.Buckets({{5, {0}}, {700, {0, 7, -1}}}, c.bucket_lists);
        // The checksum follows the bucket lists only from format 2 on. Written for an older format
        // it would be left over, and left out of a newer one it would end the read early.
        if (c.format >= 2) body.s << uint256();

        CAddrMan addrman(Seed(1));
        AddrManInspector insp(addrman);
        LogCapture log;
        LogCategoriesGuard categories(RADuz::ADDRMAN);
        ASSERT_EQ(ReadFailure(addrman, body.s), "") << c.name;
        ASSERT_EQ(insp.Key(), key);
        // Entry 0 is listed in buckets 5 and 700 but loads into one, and the later list decides.
        const std::vector<int> expect_first = {c.restored ? 700 : listed_twice.NewBucketIndex(key, {})};
        // An entry that no list names ends up in bucket 0 when the stored buckets are kept. When
        // they are not, its hash decides as for the others.
        const std::vector<int> expect_second = {c.restored ? 0 : unlisted.NewBucketIndex(key, {})};
        EXPECT_EQ(insp.NewBuckets(listed_twice), expect_first) << c.name;
        EXPECT_EQ(insp.NewBuckets(unlisted), expect_second) << c.name;
        EXPECT_EQ(insp.Find(listed_twice)->nRefCount, 1) << c.name;
        size_t rebucketed = 0;
        for (const std::string& line : log.Lines()) {
            // Counts whole lines. The message appears once per entry placed again, so two entries
            // give 2.
            rebucketed += line == "Bucketing method was updated, re-bucketing addrman entries from disk\n";
        }
        EXPECT_EQ(rebucketed, c.restored ? 0u : 2u) << c.name;
        EXPECT_EQ(insp.CheckInvariants(), "") << c.name;
    }
}

TEST_F(addrman_file_tests, LegacyFormatReadsSixteenByteAddresses)
{
    // Format 0: records in the legacy form with 8-byte services.
    BodyWriter body(0, 32, key, 1, 0, ADDRMAN_NEW_BUCKET_COUNT);
    CAddrInfo info = Record(V4(60, 1, 2, 3));
    info.nServices = ServiceFlags(NODE_NETWORK | NODE_MWEB);
    // A value other than 0 shows that the last field of the record is read from the right place; a
    // zero could come from a default.
    info.nAttemptsSinceSuccess = 2;
    body.Record(info, false);
    body.Buckets({});
    CAddrMan addrman(Seed(1));
    AddrManInspector insp(addrman);
    ASSERT_EQ(ReadFailure(addrman, body.s), "");
    const auto loaded = insp.Find(info);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(static_cast<const CService&>(*loaded), static_cast<const CService&>(info));
    EXPECT_EQ(loaded->nServices, info.nServices);
    EXPECT_EQ(loaded->nAttemptsSinceSuccess, 2);
    EXPECT_EQ(loaded->sourceAddr, info.sourceAddr);
}

TEST_F(addrman_file_tests, CollidingAndDuplicateRecordsAreLost)
{
    const CAddrInfo tried = Record(V4(70, 1, 2, 3));
    const CAddrInfo fresh = Record(V4(60, 1, 2, 3));
    // Announces two new and three tried records. Two of the five survive, so the log has to report
    // 1 new and 2 tried addresses lost.
    BodyWriter body(3, 35, key, 2, 3, ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30));
    body.Record(fresh, true);
    body.Record(Record(V4(60, 1, 2, 3), PORT + 1), true); // same address, another port
    body.Record(tried, true);
    body.Record(tried, true);                               // same slot: lost
    body.Record(Record(V4(60, 1, 2, 3), PORT + 2), true); // address of a new entry
    body.Buckets({});
    body.s << uint256();

    CAddrMan addrman(Seed(1));
    AddrManInspector insp(addrman);
    LogCapture log;
    LogCategoriesGuard categories(RADuz::ADDRMAN);
    ASSERT_EQ(ReadFailure(addrman, body.s), "");
    EXPECT_TRUE(log.Contains("addrman lost 1 new and 2 tried addresses due to collisions\n"));
    EXPECT_EQ(addrman.EntryCount(), 2u);
    EXPECT_EQ(insp.NewCount(), 1);
    EXPECT_EQ(insp.TriedCount(), 1);
    // Entries are unique by IP, so of two records that differ only in the port, the one read first
    // stays.
    EXPECT_EQ(insp.Find(fresh)->PortNumber(), PORT);
    EXPECT_EQ(insp.CheckInvariants(), "");
    // The manager keeps working on what it loaded.
    addrman.Promote(fresh, false, NOW);
    // Promotes a loaded entry and reports it again under another port, which would upset the
    // invariants if loading had left a stale index or reference count.
    addrman.Insert({Addr(V4(60, 1, 2, 3), NOW, PORT + 1)}, V4(9, 9, 9, 9));
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(addrman_file_tests, TwoTriedRecordsOfOneServiceLoseOne)
{
    const CAddrInfo tried = Record(V4(70, 1, 2, 3));
    BodyWriter body(3, 35, key, 0, 2, ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30));
    body.Record(tried, true);
    body.Record(tried, true);
    body.Buckets({});
    body.s << uint256();
    CAddrMan addrman(Seed(1));
    LogCapture log;
    LogCategoriesGuard categories(RADuz::ADDRMAN);
    ASSERT_EQ(ReadFailure(addrman, body.s), "");
    // The header has no new records, so the repeat is lost to the tried copy alone and not to an
    // entry in the new table.
    EXPECT_TRUE(log.Contains("addrman lost 0 new and 1 tried addresses due to collisions\n"));
    EXPECT_EQ(AddrManInspector(addrman).TriedCount(), 1);
}

TEST_F(addrman_file_tests, AsmapChangeRebucketsOnLoad)
{
    // Entries of many groups from many sources; some tried.
    CAddrMan written(Seed(6));
    // 300 addresses from 20 source groups, of which each fifth is promoted so that both tables go
    // through the new placement.
    for (int i = 0; i < 300; i++) {
        const CNetAddr ip = V4(uint8_t(20 + i % 60), uint8_t(i / 60), uint8_t(i), 1);
        written.Insert({Addr(ip)}, V4(uint8_t(100 + i % 20), 1, 1, 1));
        if (i % 5 == 0) written.Promote(Addr(ip), false, NOW);
    }
    CDataStream s(STREAM_TYPE_DISK, FILE_VERSION);
    written.Serialize(s);

    // The AS map puts addresses below 64.0.0.0 in AS 1000, the rest in AS 2000.
    using namespace asmap_builder;
    const std::vector<bool> asmap = Padded(Jump(Jump(Return(1000), Return(1000)), Return(2000)));
    ASSERT_TRUE(CheckAsmapForAddresses(asmap));

    CAddrMan loaded(Seed(7));
    // The map has to be in place before the load, because that is when the reader compares
    // checksums and picks the buckets.
    loaded.InstallAsmap(asmap);
    AddrManInspector insp(loaded);
    LogCapture log;
    LogCategoriesGuard categories(RADuz::ADDRMAN);
    loaded.Deserialize(s);
    EXPECT_EQ(insp.CheckInvariants(), "");
    EXPECT_FALSE(log.Lines().empty());
    const uint256 k = insp.Key();
    for (const auto& [addr, info] : insp.Entries()) {
        if (info.fInTried) {
            // Recomputes the position under the installed map; an entry left at its old place
            // would show up as an empty slot here.
            const int bucket = info.TriedBucketIndex(k, asmap);
            EXPECT_TRUE(insp.TriedOccupant(bucket, info.BucketSlot(k, false, bucket)));
        } else {
            EXPECT_EQ(insp.NewBuckets(addr), std::vector<int>{info.NewBucketIndex(k, asmap)});
        }
    }
    // Only a few groups remain, so entries collided and were lost.
    EXPECT_LT(loaded.EntryCount(), written.EntryCount());

    // Read again: the reset discards what was there, the result is the same.
    CDataStream again(STREAM_TYPE_DISK, FILE_VERSION);
    // The first load used up its stream, so the same manager is written out once more.
    written.Serialize(again);
    // Copied before the second load, which replaces the entries in the manager.
    const auto first = insp.Entries();
    loaded.Deserialize(again);
    // Were the old entries kept, the reloaded ones would clash with them and the count could
    // differ.
    EXPECT_EQ(insp.Entries().size(), first.size());
    EXPECT_EQ(insp.CheckInvariants(), "");
}

} // namespace
