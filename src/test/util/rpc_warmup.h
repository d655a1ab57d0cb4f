// A scope in which the RPC layer is in warm-up with its first status text,
// whatever earlier tests in the process did; the state before is put back.
#ifndef VORN_TEST_UTIL_RPC_WARMUP_H
#define VORN_TEST_UTIL_RPC_WARMUP_H

#include <rpc/server.h>

class RpcWarmupGuard
{
public:
    RpcWarmupGuard() { RestartRPCWarmup(); }
    ~RpcWarmupGuard()
    {
        if (m_was_in_warmup) {
            RestartRPCWarmup();
        } else if (RpcWarmupStatus()) {
            SetRPCWarmupFinished();
        }
    }
    RpcWarmupGuard(const RpcWarmupGuard&) = delete;
    RpcWarmupGuard& operator=(const RpcWarmupGuard&) = delete;

private:
    const bool m_was_in_warmup{RpcWarmupStatus()};
};

#endif // VORN_TEST_UTIL_RPC_WARMUP_H
