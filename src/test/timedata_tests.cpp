/*
 * Feeds made-up peer clock offsets into the time data code and checks the resulting offset, the
 * message box and the log. The local clock counts as a first sample of 0, and the offset is
 * updated only when the number of values is odd and at least five. This state is global to the
 * process, so the fixture resets it before and after its tests, and its message box handler counts
 * the warnings.
 */
#include <logging.h>
#include <netaddress.h>
#include <node/ui_interface.h>
#include <test/util/state_guards.h>
#include <timedata.h>
#include <util/system.h>
#include <util/time.h>
#include <warnings.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string CLOCK_WARNING =
    "Please check that your computer's date and time are correct! If your clock is wrong, Vorn Core will not work properly.";

// Turns n into an IPv4 address in network byte order. Different numbers count as different peers,
// which matters because a repeated address is ignored.
CNetAddr Peer(uint32_t n)
{
    struct in_addr a;
    a.s_addr = htonl(0x0a000000 + n);
    return CNetAddr(a);
}

TEST(timedata_tests, MedianFilter)
{
    CMedianFilter<int64_t> fresh(200, 0);
    EXPECT_EQ(fresh.count(), 1);
    EXPECT_EQ(fresh.median(), 0);

    CMedianFilter<int64_t> f(200, 1);
    for (int64_t v : {2, 3, 10}) f.push(v);
    EXPECT_EQ(f.median(), 2); // five halves, truncated

    CMedianFilter<int64_t> neg(200, -3);
    neg.push(-2);
    EXPECT_EQ(neg.median(), -2); // minus five halves, truncated toward zero

    CMedianFilter<int64_t> small(3, 100);
    for (int64_t v : {5, 7, 1}) small.push(v); // 100 drops out
    EXPECT_EQ(small.count(), 3);
    EXPECT_EQ(small.sorted(), (std::vector<int64_t>{1, 5, 7}));
    EXPECT_EQ(small.median(), 5);
}

class timedata_offset_tests : public ::testing::Test
{
protected:
    int m_boxes{0};
    unsigned int m_style{0};
    std::string m_message;
    // Disconnects when the fixture is destroyed, so the handler does not use its captured this
    // after that.
    boost::signals2::scoped_connection m_conn;
    OptionManagerGuard options;

    void SetUp() override
    {
        ResetTimeOffsetForTest();
        m_conn = g_node_ui.ConnectMessageBox([this](const bilingual_str& msg, const std::string&, unsigned int style) {
            ++m_boxes;
            m_style = style;
            m_message = msg.original;
            return false;
        });
    }
    void TearDown() override { ResetTimeOffsetForTest(); }

    void Samples(uint32_t first_peer, const std::vector<int64_t>& offsets)
    {
        for (size_t i = 0; i < offsets.size(); ++i) AddTimeSample(Peer(first_peer + uint32_t(i)), offsets[i]);
    }
};

TEST_F(timedata_offset_tests, MedianOfPeersWithOwnClock)
{
    Samples(1, {10, 20, 30});
    EXPECT_EQ(TimeOffsetSeconds(), 0); // four values: no update yet
    {
        LogCategoriesGuard categories(RADuz::NET);
        LogCapture log;
        // The fifth value brings the first update: the median of 0, 10, 20, 30, 40 is 20.
        Samples(4, {40});
        std::string all;
        for (const std::string& l : log.Lines()) all += l;
        EXPECT_EQ(all, "added time data, samples 5, offset +40 (+0 minutes)\n"
                       "+0  +10  +20  +30  +40  |  nTimeOffset = +20  (+0 minutes)\n");
    }
    EXPECT_EQ(TimeOffsetSeconds(), 20);

    {
        // The same address again (a reconnect, another port): ignored without a line.
        LogCategoriesGuard categories(RADuz::NET);
        LogCapture log;
        AddTimeSample(Peer(4), 5000);
        EXPECT_TRUE(log.Lines().empty());
    }

    Samples(5, {1000}); // count 6: no update
    EXPECT_EQ(TimeOffsetSeconds(), 20);
    Samples(6, {1000}); // count 7: median of 0,10,20,30,40,1000,1000
    EXPECT_EQ(TimeOffsetSeconds(), 30);

    {
        MockTimeGuard mock_time(1000000);
        EXPECT_EQ(NetworkAdjustedTime(), 1000030);
    }
    EXPECT_EQ(m_boxes, 0);
}

TEST_F(timedata_offset_tests, Bound)
{
    // The limit itself is allowed: the median of 0 and four times 2100 is 2100.
    Samples(1, {2100, 2100, 2100, 2100});
    EXPECT_EQ(TimeOffsetSeconds(), 2100);
    // Sorted, the seven values are -2101, -2101, 0 and four times 2100, so the middle one is still
    // 2100.
    Samples(5, {-2101, -2101});
    EXPECT_EQ(TimeOffsetSeconds(), 2100);

    ResetTimeOffsetForTest();
    Samples(1, {-2100, -2100, -2100, -2100});
    EXPECT_EQ(TimeOffsetSeconds(), -2100);
    EXPECT_EQ(m_boxes, 0);
    ResetTimeOffsetForTest();
    Samples(1, {2000, 2000, 2101, 2101});
    ASSERT_EQ(TimeOffsetSeconds(), 2000);
    Samples(5, {2101, 2101}); // median 2101: out of bound, back to 0
    EXPECT_EQ(TimeOffsetSeconds(), 0);

    for (const char* setting : {"0", "-5"}) {
        ResetTimeOffsetForTest();
        // Zero or less turns the adjustment off: the median of 20 is not applied.
        SetMaxTimeAdjustment(std::stoll(setting));
        Samples(1, {10, 20, 30, 40});
        EXPECT_EQ(TimeOffsetSeconds(), 0) << setting;
    }
}

TEST_F(timedata_offset_tests, WarnsOnceWhenNoPeerAgrees)
{
    Samples(1, {3600, 3600, 3600, 3600});
    EXPECT_EQ(TimeOffsetSeconds(), 0);
    EXPECT_EQ(m_boxes, 1);
    EXPECT_EQ(m_message, CLOCK_WARNING);
    EXPECT_EQ(m_style, 0x10000401u);
    EXPECT_NE(CollectWarnings(true).original.find(CLOCK_WARNING), std::string::npos);

    // The count reaches 7 and the median is out of bound again, but the box is not shown a second
    // time.
    Samples(5, {3600, 3600});
    EXPECT_EQ(m_boxes, 1);
}

TEST_F(timedata_offset_tests, NoWarningWithAPeerNearOurClock)
{
    // The median of 0, 100 and three times 3600 is out of bound, so the offset is 0, but the peer
    // at 100 is close enough to hold back the warning.
    Samples(1, {3600, 3600, 3600, 100});
    EXPECT_EQ(TimeOffsetSeconds(), 0);
    EXPECT_EQ(m_boxes, 0);
    // Exactly 0 does not count as agreeing; 300 s is too far.
    ResetTimeOffsetForTest();
    Samples(1, {3600, 3600, 300, 0});
    EXPECT_EQ(m_boxes, 0) << "median 300 is within the bound";
    // Now the median is 3600, and the offsets below it are 0, 0 and 300, none of which counts as
    // agreeing.
    Samples(5, {3600, 3600});
    EXPECT_EQ(m_boxes, 1);
}

TEST_F(timedata_offset_tests, FrozenAfter200Peers)
{
    std::vector<int64_t> offsets(198, 10);
    // With the local 0 this makes 199 values, the last odd count before the filter is full.
    Samples(1, offsets);
    EXPECT_EQ(TimeOffsetSeconds(), 10);
    Samples(199, {1000, 1000}); // counts 200 and 200: even, no update
    EXPECT_EQ(TimeOffsetSeconds(), 10);

    LogCategoriesGuard categories(RADuz::NET);
    LogCapture log;
    Samples(201, {1000, 1000, 1000});
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(TimeOffsetSeconds(), 10);
}

TEST_F(timedata_offset_tests, MessageBoxHandlerMayWaitForAdjustedTime)
{
    // A handler that waits for another thread reading the adjusted time, as
    // a GUI handler waits for its window thread while the box is shown.
    bool other_thread_finished = false;
    boost::signals2::scoped_connection waiting = g_node_ui.ConnectMessageBox(
        [&](const bilingual_str&, const std::string&, unsigned int) {
            // Shared with the detached thread, which may still use it after the wait times out and
            // the handler returns.
            auto done = std::make_shared<std::promise<int64_t>>();
            std::future<int64_t> result = done->get_future();
            // Detached, so that a deadlock shows as a failed wait rather than a hung test.
            std::thread([done] { done->set_value(NetworkAdjustedTime()); }).detach();
            other_thread_finished = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            return true;
        });
    // If a lock that NetworkAdjustedTime needs were held while the box is shown, the other thread
    // would block and the wait would run out.
    Samples(1, {3600, 3600, 3600, 3600});
    EXPECT_TRUE(other_thread_finished);
    EXPECT_EQ(m_boxes, 1);
}

} // namespace
