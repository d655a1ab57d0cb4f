// Puts the RPC layer's options back to their defaults when it goes.
#ifndef VORN_TEST_UTIL_RPC_OPTIONS_H
#define VORN_TEST_UTIL_RPC_OPTIONS_H

#include <rpc/server.h>

#include <utility>

/** Installs the options for its scope (the defaults when none are given). */
class RpcServerOptionsGuard
{
public:
    explicit RpcServerOptionsGuard(RpcServerOptions options = {}) { SetRpcServerOptions(std::move(options)); }
    ~RpcServerOptionsGuard() { SetRpcServerOptions({}); }
    RpcServerOptionsGuard(const RpcServerOptionsGuard&) = delete;
    RpcServerOptionsGuard& operator=(const RpcServerOptionsGuard&) = delete;

    /** Replaces the options in force. */
    void Set(RpcServerOptions options) { SetRpcServerOptions(std::move(options)); }
};

#endif // VORN_TEST_UTIL_RPC_OPTIONS_H
