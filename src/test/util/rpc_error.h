// The code and message of the JSON-RPC error object a call throws.
#ifndef VORN_TEST_UTIL_RPC_ERROR_H
#define VORN_TEST_UTIL_RPC_ERROR_H

#include <univalue.h>

#include <functional>
#include <string>
#include <utility>

/** (code, message) of the thrown error object; (0, "no error") when the call returns. */
inline std::pair<int, std::string> RpcErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UniValue& error) {
        return {find_value(error, "code").get_int(), find_value(error, "message").get_str()};
    }
    return {0, "no error"};
}

#endif // VORN_TEST_UTIL_RPC_ERROR_H
