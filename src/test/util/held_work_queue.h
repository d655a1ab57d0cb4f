// A full HTTP work queue for tests: with -rpcthreads=1 -rpcworkqueue=1, one
// request holds the only worker and one waits in the queue behind it.
#ifndef VORN_TEST_UTIL_HELD_WORK_QUEUE_H
#define VORN_TEST_UTIL_HELD_WORK_QUEUE_H

#include <httpserver.h>
#include <logging.h>
#include <test/util/http_client.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <string>

class HeldWorkQueue
{
public:
    //! The prefix Handler() serves.
    static constexpr const char* PREFIX = "/block";

    /** Watches the log (HTTP category on) for the event thread taking requests in; declared after the test's LogCapture. */
    HeldWorkQueue()
    {
        // The event thread logs a request it takes in just before queueing it.
        m_callback = GetProcessLogger().PushBackCallback([this](const std::string& line) {
            if (line.find("Received a GET request for /block ") != std::string::npos && ++m_taken_in == 2) m_both_taken_in.set_value();
        });
    }
    ~HeldWorkQueue()
    {
        Release();
        GetProcessLogger().DeleteCallback(m_callback);
    }
    HeldWorkQueue(const HeldWorkQueue&) = delete;
    HeldWorkQueue& operator=(const HeldWorkQueue&) = delete;

    /** The handler for PREFIX: holds the first request it gets until Release, then answers 200 "done". */
    HttpHandlerFn Handler()
    {
        return [this](HTTPRequest* req, const std::string&) {
            if (m_first.exchange(false)) {
                m_entered.set_value();
                m_released.wait();
            }
            req->WriteReply(200, "done");
            return true;
        };
    }

    /** Sends the request the worker holds on busy and the one queued behind it on queued; done once both were taken in. */
    ::testing::AssertionResult Fill(HttpClient& busy, HttpClient& queued)
    {
        if (!busy.SendRaw(HttpClient::Format("GET", PREFIX, "", {}))) return ::testing::AssertionFailure() << "held request not sent";
        m_entered.get_future().wait();
        if (!queued.SendRaw(HttpClient::Format("GET", PREFIX, "", {}))) return ::testing::AssertionFailure() << "queued request not sent";
        if (m_both_taken_in.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            return ::testing::AssertionFailure() << "the event thread did not take both requests in";
        }
        return ::testing::AssertionSuccess();
    }

    /** Lets the held request finish (once). */
    void Release()
    {
        if (m_release_pending) m_release.set_value();
        m_release_pending = false;
    }

    /** Releases when it goes: declared after the server, whose shutdown waits for the held worker, when a check fails. */
    struct ReleaseAtExit {
        HeldWorkQueue& held;
        ~ReleaseAtExit() { held.Release(); }
    };

private:
    std::promise<void> m_entered;
    std::promise<void> m_release;
    std::shared_future<void> m_released{m_release.get_future().share()};
    bool m_release_pending{true};
    std::atomic<bool> m_first{true};
    //! Counted in the logger's callback.
    int m_taken_in{0};
    std::promise<void> m_both_taken_in;
    std::list<RADuz::Logger::LineCallback>::iterator m_callback;
};

#endif // VORN_TEST_UTIL_HELD_WORK_QUEUE_H
