// The kinds of peer connection and their help texts.
#ifndef VORN_NODE_CONNECTION_TYPES_H
#define VORN_NODE_CONNECTION_TYPES_H

#include <string>
#include <vector>

/** The kinds of peer connection; the values are fixed. */
enum class ConnectionType {
    INBOUND = 0,
    OUTBOUND_FULL_RELAY = 1,
    MANUAL = 2,
    FEELER = 3,
    BLOCK_RELAY = 4,
    ADDR_FETCH = 5,
};

/** Help texts of the six connection kinds, in help order (not the order of the values). */
extern const std::vector<std::string> CONNECTION_TYPE_HELP;

#endif // VORN_NODE_CONNECTION_TYPES_H
