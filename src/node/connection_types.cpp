/*
 * Defines the help strings in display order, so a ConnectionType value is not an index: INBOUND is
 * 0, but its text stands at 2.
 */
#include <node/connection_types.h>

const std::vector<std::string> CONNECTION_TYPE_HELP{
    "outbound-full-relay (default automatic connections)",
    "block-relay-only (does not relay transactions or addresses)",
    "inbound (initiated by the peer)",
    "manual (added via addnode RPC or -addnode/-connect configuration options)",
    "addr-fetch (short-lived automatic connection for soliciting addresses)",
    "feeler (short-lived automatic connection for testing addresses)",
};
