/*
 * Wraps a signal connection or a callback in an owning handle, so that dropping the returned
 * pointer undoes the registration.
 */
#include <interfaces/handler.h>

#include <boost/signals2/connection.hpp>

#include <utility>

namespace interfaces {
namespace {

class HandlerImpl : public Handler
{
public:
    explicit HandlerImpl(boost::signals2::connection connection) : m_connection(std::move(connection)) {}

    void disconnect() override { m_connection.disconnect(); }

    // The scoped type disconnects when destroyed, so this class needs no destructor of its own.
    boost::signals2::scoped_connection m_connection;
};

class CleanupHandler : public Handler
{
public:
    explicit CleanupHandler(std::function<void()> cleanup) : m_cleanup(std::move(cleanup)) {}
    ~CleanupHandler() override
    {
        // Calling an empty std::function throws, which would end the process from a destructor.
        if (!m_cleanup) return;
        m_cleanup();
        m_cleanup = nullptr;
    }
    void disconnect() override
    {
        if (!m_cleanup) return;
        m_cleanup();
        // Emptying it makes a later disconnect or the destructor return early, and releases
        // whatever the callback captured.
        m_cleanup = nullptr;
    }
    std::function<void()> m_cleanup;
};

} // namespace

std::unique_ptr<Handler> MakeSignalHandler(boost::signals2::connection connection)
{
    return std::make_unique<HandlerImpl>(std::move(connection));
}

std::unique_ptr<Handler> MakeCleanupHandler(std::function<void()> cleanup)
{
    return std::make_unique<CleanupHandler>(std::move(cleanup));
}

} // namespace interfaces
