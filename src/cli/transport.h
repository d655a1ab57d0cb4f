// One JSON-RPC exchange of vorn-cli over HTTP (libevent's client, run to
// completion in the calling thread), and the -rpcwait retry around it.
#ifndef VORN_CLI_TRANSPORT_H
#define VORN_CLI_TRANSPORT_H

#include <univalue.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class BaseRequestHandler;

/** A failure that -rpcwait waits out: no connection, or the server still warming up. */
class CConnectionFailed : public std::runtime_error
{
public:
    explicit CConnectionFailed(const std::string& msg) : std::runtime_error(msg) {}
};

/** What the libevent callbacks learn during one exchange. */
struct HttpReplyState {
    int status{0}; //!< HTTP status; 0 when no response came
    int error{-1}; //!< libevent request error; -1 when none was reported
    std::string body;
};

/** The text of a libevent request error code. */
std::string HttpRequestErrorText(int code);

/** Host and port from -rpcconnect and -rpcport; throws std::runtime_error "Invalid port: <value>". */
void ResolveRpcEndpoint(std::string& host, int& port);

/** One attempt: posts the handler's request and returns its reply object. */
UniValue CallRPC(BaseRequestHandler* rh, const std::string& method, const std::vector<std::string>& args,
                 const std::optional<std::string>& rpcwallet = {});

/** CallRPC, repeated once a second under -rpcwait while the server is unreachable or warming up. */
UniValue CallRPCWithRetry(BaseRequestHandler* rh, const std::string& method, const std::vector<std::string>& args,
                          const std::optional<std::string>& rpcwallet = {});

#endif // VORN_CLI_TRANSPORT_H
