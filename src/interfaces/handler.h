// Owning handles for signal subscriptions.
#ifndef VORN_INTERFACES_HANDLER_H
#define VORN_INTERFACES_HANDLER_H

#include <functional>
#include <memory>

namespace boost {
namespace signals2 {
class connection;
} // namespace signals2
} // namespace boost

namespace interfaces {

/**
 * A subscription to a signal. It stays registered as long as the handler
 * lives or until disconnect() is called; a second disconnect does nothing.
 */
class Handler
{
public:
    virtual ~Handler() {}

    virtual void disconnect() = 0;
};

/** Handler that owns a Boost.Signals2 connection. */
std::unique_ptr<Handler> MakeSignalHandler(boost::signals2::connection connection);

/** Handler that runs cleanup once, at disconnect() or destruction. */
std::unique_ptr<Handler> MakeCleanupHandler(std::function<void()> cleanup);

} // namespace interfaces

#endif // VORN_INTERFACES_HANDLER_H
