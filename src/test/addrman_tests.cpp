#include <addrman.h>

#include <logging.h>
#include <streams.h>
#include <test/util/addrman.h>
#include <test/util/asmap_builder.h>
#include <test/util/net.h>
#include <test/util/state_guards.h>
#include <timedata.h>

#include <gtest/gtest.h>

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
constexpr uint16_t PORT = 26066;

uint256 Seed(uint8_t n)
{
    uint256 seed;
    seed.begin()[0] = n;
    return seed;
}

CNetAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    struct in_addr in;
    in.s_addr = htonl((uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d);
    return CNetAddr(in);
}

CAddress Addr(const CNetAddr& ip, uint32_t time = NOW - 100, uint16_t port = PORT, ServiceFlags services = NODE_NETWORK)
{
    return CAddress(CService(ip, port), services, time);
}

/** Two addresses of the /16 a.b.*.* that share a slot of the tried table (tried) or of
 *  source's new bucket, and whose slots in the other table differ. */
std::pair<CAddress, CAddress> CollidingPair(const uint256& key, bool tried, const CNetAddr& source, uint8_t a, uint8_t b)
{
    std::map<std::pair<int, int>, CAddress> seen;
    for (int i = 1; i < 65000; i++) {
        const CAddrInfo info(Addr(V4(a, b, uint8_t(i >> 8), uint8_t(i))), source);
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
            if (other_pos != (tried ? new_pos : tried_pos)) return {it->second, info};
            continue;
        }
        seen.emplace(pos, info);
    }
    throw std::runtime_error("no colliding pair");
}

class AddrManTest : public ::testing::Test
{
protected:
    MockTimeGuard time{NOW};
    CAddrMan addrman{Seed(1)};
    AddrManInspector insp{addrman};
    const CNetAddr source{V4(5, 6, 7, 8)};

    void SetUp() override { ResetTimeOffsetForTest(); }

    bool Insert(const CAddress& addr, int64_t penalty = 0) { return addrman.Insert({addr}, source, penalty); }
    bool Insert(const CAddress& addr, const CNetAddr& src, int64_t penalty = 0) { return addrman.Insert({addr}, src, penalty); }
    CAddrInfo Entry(const CNetAddr& addr) const
    {
        const auto info = insp.Find(addr);
        if (!info) throw std::runtime_error("no entry for " + addr.ToStringIP());
        return *info;
    }
    /** A known address in the tried table. */
    void MakeTried(const CAddress& addr, int64_t when = NOW)
    {
        ASSERT_TRUE(Insert(addr));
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
        new_buckets_one_source.insert(spread.NewBucketIndex(key, {}));
        // Another key moves the address; the same key places it again the same way.
        EXPECT_EQ(spread.BucketSlot(key, true, 3), spread.BucketSlot(key, true, 3));
        moved.insert({spread.NewBucketIndex(key, {}), spread.NewBucketIndex(Seed(8), {})});
    }
    // (Two of the 8 or 64 hash values may still meet in one bucket.)
    EXPECT_LE(tried_buckets.size(), 8u);
    EXPECT_GE(tried_buckets.size(), 6u);
    EXPECT_LE(new_buckets_one_source.size(), 64u);
    EXPECT_GE(new_buckets_one_source.size(), 56u);
    EXPECT_GT(moved.size(), 64u);

    // With an AS map, two /16s of one AS share the same 8 candidate tried buckets.
    const std::vector<bool> asmap = asmap_builder::Padded(asmap_builder::Return(64512));
    ASSERT_TRUE(CheckAsmapForAddresses(asmap));
    std::set<int> first, second;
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
    const struct {
        int64_t time_offset; // nTime - now; the time itself when absolute
        bool absolute;
        int64_t last_attempt; // 0: never
        int64_t last_success; // 0: never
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
        EXPECT_DOUBLE_EQ(info.SelectionWeight(NOW), c.weight) << c.last_attempt << " " << c.attempts;
    }
}

TEST_F(AddrManTest, InsertRefusesUnroutable)
{
    for (const char* ip : {"10.0.0.1", "127.0.0.1", "192.168.1.1", "0.0.0.0"}) {
        EXPECT_FALSE(Insert(Addr(AddrFromText(ip)))) << ip;
    }
    EXPECT_EQ(addrman.EntryCount(), 0u);
    EXPECT_EQ(insp.NewCount(), 0);
}

TEST_F(AddrManTest, InsertNewAndKnownAddresses)
{
    const CNetAddr ip = V4(60, 1, 2, 3);
    LogCapture log;
    LogCategoriesGuard categories(RADuz::ADDRMAN);
    EXPECT_TRUE(Insert(Addr(ip, NOW - 5000), 1000));
    EXPECT_TRUE(log.Contains("Added 1 addresses from 5.6.7.8: 0 tried, 1 new\n"));
    CAddrInfo info = Entry(ip);
    EXPECT_EQ(info.nTime, NOW - 6000); // penalty applied
    EXPECT_EQ(info.nRefCount, 1);
    EXPECT_EQ(info.sourceAddr, source);

    // A second port shares the entry, which keeps its first port.
    EXPECT_FALSE(Insert(Addr(ip, NOW - 5000, PORT + 1)));
    EXPECT_EQ(Entry(ip).PortNumber(), PORT);
    EXPECT_EQ(addrman.EntryCount(), 1u);

    // Newer by no more than the interval (1 hour for a recent report): unchanged.
    EXPECT_FALSE(Insert(Addr(ip, NOW - 6000 + 3600)));
    EXPECT_EQ(Entry(ip).nTime, NOW - 6000);
    // Newer by more: the time moves, without a new reference (the call ends there without penalty).
    EXPECT_FALSE(Insert(Addr(ip, NOW - 6000 + 3601), V4(90, 1, 1, 1)));
    EXPECT_EQ(Entry(ip).nTime, NOW - 6000 + 3601);
    EXPECT_EQ(Entry(ip).nRefCount, 1);

    // A report older than a day uses the one-day interval.
    const CNetAddr old_ip = V4(60, 9, 2, 3);
    const uint32_t old_time = NOW - 3 * 86400;
    ASSERT_TRUE(Insert(Addr(old_ip, old_time)));
    EXPECT_FALSE(Insert(Addr(old_ip, old_time + 86400)));
    EXPECT_EQ(Entry(old_ip).nTime, old_time);
    EXPECT_FALSE(Insert(Addr(old_ip, old_time + 86401)));
    EXPECT_EQ(Entry(old_ip).nTime, old_time + 86401);

    // A reported time of 0 only merges the services.
    EXPECT_FALSE(Insert(Addr(ip, 0, PORT, NODE_WITNESS)));
    info = Entry(ip);
    EXPECT_EQ(info.nServices, NODE_NETWORK | NODE_WITNESS);
    EXPECT_EQ(info.nTime, NOW - 6000 + 3601);
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(AddrManTest, ReferencesGrowToEightAndNeverInTried)
{
    const CNetAddr ip = V4(60, 1, 2, 3);
    ASSERT_TRUE(Insert(Addr(ip, NOW - 100000)));
    // Fresher reports from other source groups with a penalty may add references,
    // each twice as hard as the last, but never more than 8.
    uint32_t reported = NOW - 100000;
    for (int i = 0; i < 3000 && Entry(ip).nRefCount < 8; i++) {
        reported += 10;
        Insert(Addr(ip, reported), V4(uint8_t(20 + i % 70), uint8_t(i / 70), 1, 1), 1);
        ASSERT_EQ(insp.CheckInvariants(), "");
    }
    ASSERT_EQ(Entry(ip).nRefCount, 8);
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
    EXPECT_EQ(Entry(ip).nRefCount, 0);
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(AddrManTest, NewSlotCollisions)
{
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

TEST_F(AddrManTest, NewcomerTakesSlotOfMultiplyReferencedEntry)
{
    const auto [first, second] = CollidingPair(insp.Key(), false, source, 60, 1);
    // Give first a second reference through another source group.
    ASSERT_TRUE(Insert(first));
    uint32_t reported = first.nTime;
    for (int i = 0; i < 200 && Entry(first).nRefCount < 2; i++) {
        reported += 10;
        Insert(Addr(first, reported), V4(uint8_t(20 + i % 70), 3, 3, 3), 1);
    }
    ASSERT_EQ(Entry(first).nRefCount, 2);
    EXPECT_TRUE(Insert(second));
    EXPECT_EQ(Entry(first).nRefCount, 1);
    EXPECT_EQ(Entry(second).nRefCount, 1);
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(AddrManTest, Promote)
{
    const CAddress addr = Addr(V4(60, 1, 2, 3), NOW - 500);

    // Unknown service: only the promotion time changes.
    addrman.Promote(addr, true, NOW - 10);
    EXPECT_EQ(insp.LastPromoteTime(), NOW - 10);
    EXPECT_EQ(addrman.EntryCount(), 0u);

    ASSERT_TRUE(Insert(addr));
    addrman.RecordAttempt(addr, true, NOW - 5);
    // Another port: nothing happens.
    addrman.Promote(CService(addr, PORT + 1), true, NOW);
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
    EXPECT_EQ(insp.NewCount(), 0);
    EXPECT_EQ(insp.TriedCount(), 1);
    EXPECT_TRUE(log.Contains("Moving 60.1.2.3:26066 to tried\n"));
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(AddrManTest, TriedCollisionWithAndWithoutTest)
{
    const auto [occupant, newcomer] = CollidingPair(insp.Key(), true, source, 60, 1);
    MakeTried(occupant);
    ASSERT_TRUE(Insert(newcomer));

    {
        LogCapture log;
        LogCategoriesGuard categories(RADuz::ADDRMAN);
        addrman.Promote(newcomer, true, NOW);
        EXPECT_TRUE(log.Contains(strprintf("Collision inserting element into tried table (%s), moving %s to m_tried_collisions=0\n",
                                           occupant.AddrPortText(), newcomer.AddrPortText())));
    }
    EXPECT_FALSE(Entry(newcomer).fInTried);
    EXPECT_EQ(insp.CollisionCount(), 1u);
    // The feeler probes the occupant.
    const CAddrInfo probe = addrman.PickTriedCollision();
    EXPECT_EQ(static_cast<const CService&>(probe), static_cast<const CService&>(occupant));

    // Without the test, the newcomer takes the slot and the occupant goes back with one reference.
    addrman.Promote(newcomer, false, NOW);
    EXPECT_TRUE(Entry(newcomer).fInTried);
    EXPECT_FALSE(Entry(occupant).fInTried);
    EXPECT_EQ(Entry(occupant).nRefCount, 1);
    EXPECT_EQ(insp.CheckInvariants(), "");

    // The queued id now has no collision: settling it promotes nothing more and empties the set.
    addrman.SettleCollisions();
    EXPECT_EQ(insp.CollisionCount(), 0u);
    EXPECT_FALSE(addrman.PickTriedCollision().IsWellFormed());
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(AddrManTest, AtMostTenQueuedCollisions)
{
    for (uint8_t group = 0; group < 12; group++) {
        const auto [occupant, newcomer] = CollidingPair(insp.Key(), true, source, 60, uint8_t(10 + group));
        MakeTried(occupant);
        ASSERT_TRUE(Insert(newcomer));
        addrman.Promote(newcomer, true, NOW);
        EXPECT_FALSE(Entry(newcomer).fInTried);
    }
    EXPECT_EQ(insp.CollisionCount(), 10u);
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(AddrManTest, SettleCollisions)
{
    constexpr int64_t HOUR = 3600;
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
        am.Promote(occupant, false, c.occupant_success);
        if (c.occupant_attempt) am.RecordAttempt(occupant, false, c.occupant_attempt);
        ASSERT_TRUE(am.Insert({newcomer}, source));
        am.Promote(newcomer, true, c.newcomer_success);
        ASSERT_EQ(in.CollisionCount(), 1u) << c.name;

        am.SettleCollisions();
        EXPECT_EQ(in.CollisionCount(), c.pending ? 1u : 0u) << c.name;
        EXPECT_EQ(in.Find(newcomer)->fInTried, c.replaced) << c.name;
        EXPECT_EQ(in.Find(occupant)->fInTried, !c.replaced) << c.name;
        EXPECT_EQ(in.CheckInvariants(), "") << c.name;
    }
}

TEST_F(AddrManTest, AttemptsCountedOnceBetweenPromotions)
{
    const CAddress addr = Addr(V4(60, 1, 2, 3));
    const CAddress other = Addr(V4(61, 1, 2, 3));
    ASSERT_TRUE(Insert(addr));
    ASSERT_TRUE(Insert(other));
    addrman.RecordAttempt(addr, true, NOW - 50);
    addrman.RecordAttempt(addr, true, NOW - 40);
    EXPECT_EQ(Entry(addr).nAttemptsSinceSuccess, 1);
    EXPECT_EQ(Entry(addr).nLastAttemptTime, NOW - 40);
    addrman.RecordAttempt(addr, false, NOW - 35); // not counted at all
    EXPECT_EQ(Entry(addr).nAttemptsSinceSuccess, 1);
    // Any promotion opens the next count.
    addrman.Promote(other, true, NOW - 30);
    addrman.RecordAttempt(addr, true, NOW - 20);
    addrman.RecordAttempt(addr, true, NOW - 10);
    EXPECT_EQ(Entry(addr).nAttemptsSinceSuccess, 2);
    // Another port is not this service.
    addrman.Promote(other, true, NOW - 5);
    addrman.RecordAttempt(CService(addr, PORT + 1), true, NOW);
    EXPECT_EQ(Entry(addr).nAttemptsSinceSuccess, 2);
}

TEST_F(AddrManTest, Select)
{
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
        EXPECT_EQ(static_cast<const CService&>(addrman.Select(true)), static_cast<const CService&>(fresh));
    }
    std::set<CService> seen;
    for (int i = 0; i < 100; i++) seen.insert(addrman.Select());
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(AddrManTest, GetAddrSample)
{
    for (int i = 0; addrman.EntryCount() < 100; i++) {
        const CNetAddr ip = V4(uint8_t(20 + i % 70), uint8_t(i / 70), 1, 1);
        Insert(Addr(ip), ip);
    }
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
    EXPECT_EQ(kept.size(), 95u);
    for (int i = 0; i < 5; i++) EXPECT_FALSE(kept.count(sample[i]));
    EXPECT_EQ(insp.CheckInvariants(), "");
}

TEST_F(AddrManTest, RecordConnectedAndUpdateServices)
{
    const CAddress addr = Addr(V4(60, 1, 2, 3), NOW - 5000, PORT, ServiceFlags(NODE_NETWORK | NODE_WITNESS));
    ASSERT_TRUE(Insert(addr));
    addrman.RecordConnected(addr, NOW - 5000 + 1200);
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
    std::mt19937 rng(20240607);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    std::vector<CNetAddr> pool, sources;
    for (int i = 0; i < 400; i++) pool.push_back(V4(uint8_t(20 + i % 9), uint8_t(i % 5), uint8_t(i), uint8_t(i / 7 + 1)));
    for (int i = 0; i < 25; i++) sources.push_back(V4(uint8_t(100 + i % 12), uint8_t(i), 3, 4));
    auto service = [&] { return CService(pool[pick(int(pool.size()))], uint16_t(PORT + pick(2))); };

    auto addrman = std::make_unique<CAddrMan>(Seed(3));
    int64_t now = NOW;
    for (int step = 0; step < 3000; step++) {
        AddrManInspector insp(*addrman);
        const int op = pick(12);
        switch (op) {
        case 0:
        case 1:
        case 2: {
            std::vector<CAddress> batch;
            for (int n = pick(8) + 1; n > 0; n--) {
                batch.emplace_back(service(), ServiceFlags(1 << pick(4)), uint32_t(now - pick(40 * 86400) + pick(1200)));
                if (pick(10) == 0) batch.back().nTime = 0;
            }
            addrman->Insert(batch, sources[pick(int(sources.size()))], pick(3) * 3600);
            break;
        }
        case 3:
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
            now += pick(7200);
            SetMockTime(now);
            break;
        case 11: {
            if (pick(10) != 0) break;
            CDataStream stream(STREAM_TYPE_DISK, 210400);
            addrman->Serialize(stream);
            auto loaded = std::make_unique<CAddrMan>(Seed(uint8_t(step)));
            loaded->Deserialize(stream);
            AddrManInspector loaded_insp(*loaded);
            ASSERT_EQ(loaded_insp.CheckInvariants(), "") << "after a round trip at step " << step;
            EXPECT_EQ(StoredState(loaded_insp), StoredState(insp)) << step;
            EXPECT_EQ(loaded_insp.Key(), insp.Key());
            addrman = std::move(loaded);
            break;
        }
        }
        ASSERT_EQ(AddrManInspector(*addrman).CheckInvariants(), "") << "step " << step << " op " << op;
    }
    AddrManInspector insp(*addrman);
    EXPECT_GT(insp.NewCount(), 50);
    EXPECT_GT(insp.TriedCount(), 10);
}

} // namespace
