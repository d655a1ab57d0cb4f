/*
 * Holds interfaces::Handler to its contract for a signal connection and for a cleanup function:
 * disconnect() or destruction, whichever comes first, releases it, and releasing it again has no
 * effect.
 */
#include <interfaces/handler.h>

#include <boost/signals2/signal.hpp>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(HandlerTest, SignalHandlerDisconnects)
{
    boost::signals2::signal<void()> sig;
    int calls = 0;
    auto handler = interfaces::MakeSignalHandler(sig.connect([&] { ++calls; }));
    sig();
    EXPECT_EQ(calls, 1);
    handler->disconnect();
    sig();
    EXPECT_EQ(calls, 1);
    handler->disconnect();
    handler.reset();
    sig();
    EXPECT_EQ(calls, 1);

    // Destroying a connected handler disconnects it.
    auto h2 = interfaces::MakeSignalHandler(sig.connect([&] { ++calls; }));
    sig();
    EXPECT_EQ(calls, 2);
    h2.reset();
    sig();
    EXPECT_EQ(calls, 2);
}

TEST(HandlerTest, SignalDestroyedBeforeHandler)
{
    // Declared outside the inner block so that it outlives the signal; releasing it afterwards has
    // to cope with a connection whose signal is gone.
    std::unique_ptr<interfaces::Handler> handler;
    {
        boost::signals2::signal<void()> sig;
        handler = interfaces::MakeSignalHandler(sig.connect([] {}));
    }
    handler->disconnect();
    handler.reset();
}

TEST(HandlerTest, CleanupRunsExactlyOnce)
{
    int runs = 0;
    auto h = interfaces::MakeCleanupHandler([&] { ++runs; });
    h->disconnect();
    h->disconnect();
    h.reset();
    EXPECT_EQ(runs, 1);

    auto h2 = interfaces::MakeCleanupHandler([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    h2.reset();
    EXPECT_EQ(runs, 2);

    // A null function has to pass through both ways of release without being called.
    auto empty = interfaces::MakeCleanupHandler(nullptr);
    empty->disconnect();
    empty.reset();
}

} // namespace
