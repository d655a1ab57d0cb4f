// JSON-RPC over the HTTP server: Basic authentication (cookie, -rpcuser and
// -rpcpassword, -rpcauth), per-user method whitelists, single calls and
// batches, and the RPC timers on the HTTP event thread.
#ifndef VORN_HTTPRPC_H
#define VORN_HTTPRPC_H

#include <univalue.h>

#include <string>

class HTTPRequest;
class JSONRPCRequest;
namespace util {
class Ref;
} // namespace util

/** Sets up credentials and whitelists, registers the handlers for "/" and "/wallet/", installs the timers. */
bool StartHTTPRPC(const util::Ref& context);
void InterruptHttpRpcFrontEnd();
/** Removes the handlers and the timer implementation. */
void StopHttpRpcFrontEnd();

/** Serves one JSON-RPC request; true when a 200 reply was written. */
bool HttpJsonRpcHandler(const util::Ref& context, HTTPRequest* req);
/** Fixes the accepted credentials (writing the cookie when no password is set) and the whitelists. */
bool SetupRpcCredentials();
/** Whether an -rpcauth entry that SetupRpcCredentials took accepts "user:password". */
bool RpcCredentialCheck(const std::string& presented);
/**
 * After a call: when the parsed request (one call or a batch) holds a call that
 * carries a passphrase, wipes every string of it and of the call's parameters.
 */
void WipeCallsWithPassphrase(const UniValue& value, const JSONRPCRequest& request);
/** Writes the error reply: 400 for -32600, 404 for -32601, 500 otherwise. */
void SendJsonErrorReply(HTTPRequest* req, const UniValue& error, const UniValue& id);

#endif // VORN_HTTPRPC_H
