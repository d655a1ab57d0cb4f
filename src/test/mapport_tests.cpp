// UPnP port mapping against a scripted gateway: discovery outcomes, the
// external address, renewal until interrupted, and the thread's start and stop.
#include <mapport.h>

#include <clientversion.h>
#include <net.h>
#include <netbase.h>
#include <test/util/chain_guards.h>
#include <test/util/connman.h>
#include <test/util/fake_port_mapper.h>
#include <test/util/state_guards.h>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

namespace {

class mapport_tests : public ::testing::Test
{
protected:
    OptionManagerGuard options;
    ChainParamsGuard chain{"regtest"};
    LocalAddressesGuard locals;
    FakePortMapper gw;
    CSleepInterrupter interrupt;
    std::string port;
    std::string description{"Vorn Core " + FullVersionText()};

    void SetUp() override
    {
        // The same number as port below: the code under test takes it from the global, the
        // expected request texts from the string. The two have to change together.
        g_listen_port = 18555;
        port = "18555";
        g_discover = true;
        // Interrupt after the first mapping request unless a test says otherwise.
        gw.after_add = [this](int n) {
            // n counts the mapping requests from 1. Interrupting at the first lets that request
            // complete and ends the wait after it, so RunPortMapping returns.
            if (n == 1) interrupt.Interrupt();
        };
    }
    // The text the fake gateway records for a mapping request: the listening port twice, the local
    // address and the description.
    std::string Add() const { return "add " + port + " " + port + " 192.168.1.20 " + description; }
};

TEST_F(mapport_tests, NoUsableGatewayEndsWithoutRequests)
{
    for (int result : {0, 2, 3}) {
        SCOPED_TRACE(result);
        gw.calls.clear();
        gw.gateway_result = result;
        LogCapture log;
        // Nothing interrupts this run, since the hook fires on a mapping request and none is made.
        // It must return by itself after discovery, without a deletion.
        RunPortMapping(gw, interrupt, 1);
        EXPECT_EQ(gw.calls, std::vector<std::string>{"discover"});
        EXPECT_TRUE(log.Contains("No valid UPnP IGDs found\n"));
    }
}

TEST_F(mapport_tests, ExternalAddress)
{
    struct Case {
        bool discover;
        int result;
        std::string text;
        bool added;      // ends up in the own-address table
        std::string log; // a line that must appear, empty for none
    };
    const std::vector<Case> cases{
        {true, 0, "8.8.4.4", true, "UPnP: ExternalIPAddress = 8.8.4.4\n"},
        {true, 0, "192.168.1.1", false, "UPnP: ExternalIPAddress = 192.168.1.1\n"}, // parsed, but not routable
        {true, 0, "", false, "UPnP: GetExternalIPAddress failed.\n"},
        {true, 0, "gateway.example", false, ""}, // never looked up
        {true, 501, "8.8.4.4", false, "UPnP: GetExternalIPAddress() returned 501\n"},
        {false, 0, "8.8.4.4", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + (c.discover ? " discover" : " no discover"));
        LocalAddressesGuard fresh;
        g_discover = c.discover;
        FakePortMapper g;
        g.external_result = c.result;
        g.external_addr = c.text;
        CSleepInterrupter stop;
        // Set before the run, so the first wait ends at once. The fixture's hook belongs to gw and
        // does not apply to this local gateway.
        stop.Interrupt();
        LogCapture log;
        RunPortMapping(g, stop, 1);
        const bool asked = std::find(g.calls.begin(), g.calls.end(), "external") != g.calls.end();
        EXPECT_EQ(asked, c.discover);
        CNetAddr addr;
        // The false rules out a name lookup, so "gateway.example" and the empty text do not parse.
        // IsOwnAddress is then skipped and the case counts as not added.
        const bool numeric = ResolveHostAddr(c.text, addr, false);
        EXPECT_EQ(numeric && IsOwnAddress(addr), c.added);
        if (c.added) {
            LOCK(g_local_addrs_mutex);
            EXPECT_EQ(g_local_addrs.at(addr).score, LocalScore::Upnp);
            EXPECT_EQ(g_local_addrs.at(addr).port, 18555);
        }
        if (!c.log.empty()) { EXPECT_TRUE(log.Contains(c.log)); }
        // Mapping is requested whatever happened to the address.
        EXPECT_EQ(g.calls.back(), "delete " + port);
    }
}

TEST_F(mapport_tests, RenewsUntilInterruptedThenDeletes)
{
    // The second request fails and the third still follows, so a failed renewal does not end the
    // loop. The failing deletion is logged and nothing more.
    gw.add_results = {0, 718, 0};
    gw.delete_result = 714;
    gw.after_add = [this](int n) {
        if (n == 3) interrupt.Interrupt();
    };
    LogCapture log;
    RunPortMapping(gw, interrupt, 1);
    EXPECT_EQ(gw.calls, (std::vector<std::string>{"discover", "external", Add(), Add(), Add(), "delete " + port}));
    EXPECT_TRUE(log.Contains("UPnP Port Mapping successful.\n"));
    EXPECT_TRUE(log.Contains("AddPortMapping(18555, 18555, 192.168.1.20) failed with code 718 (error 718)\n"));
    EXPECT_TRUE(log.Contains("UPNP_DeletePortMapping() returned: 714\n"));
}

TEST_F(mapport_tests, InterruptDuringFirstWaitGoesStraightToDeletion)
{
    LogCapture log;
    // The interval is in milliseconds. A wait that ignored the interruption would show up as a
    // hanging test.
    RunPortMapping(gw, interrupt, 60 * 60 * 1000); // an hour: only the interruption ends the wait
    EXPECT_EQ(gw.calls, (std::vector<std::string>{"discover", "external", Add(), "delete " + port}));
}

TEST_F(mapport_tests, ThreadStartsOnceAndStopsCleanly)
{
    // Atomic because the mapping thread may change the counters while this thread reads them.
    std::atomic<int> made{0};
    std::atomic<int> deleted{0};
    const auto saved = g_port_mapper_factory;
    // The factory refers to the local counters, so the saved one has to be back in place before
    // the test returns.
    g_port_mapper_factory = [&] {
        ++made;
        auto g = std::make_unique<FakePortMapper>();
        g->after_delete = [&] { ++deleted; };
        return std::unique_ptr<PortMapper>(std::move(g));
    };
    StopPortMapping(); // nothing to stop
    for (int round = 1; round <= 2; ++round) {
        StartMapPort();
        StartMapPort(); // a thread exists: nothing happens
        // The interruption has to come before the stop, which waits for the thread. It may arrive
        // before the first mapping, yet one deletion per round is expected, as an interrupter set
        // in advance also leads to a deletion in ExternalAddress.
        InterruptPortMapping();
        StopPortMapping();
        // One mapper a round shows that the second StartMapPort made no thread, and that a stopped
        // mapping can be started again.
        EXPECT_EQ(made, round);
        EXPECT_EQ(deleted, round);
    }
    g_port_mapper_factory = saved;
}

} // namespace
