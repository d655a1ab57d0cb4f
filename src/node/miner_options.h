// How the node builds block templates: read from the options once at start-up,
// held by the node context and handed to every block assembler.
#ifndef VORN_NODE_MINER_OPTIONS_H
#define VORN_NODE_MINER_OPTIONS_H

#include <amount.h>
#include <policy/feerate.h>

#include <cstdint>
#include <optional>

//! -blockmaxweight default.
static constexpr unsigned int DEFAULT_BLOCK_MAX_WEIGHT = 3996000;
//! -blockmintxfee default, tovranis per 1000 bytes.
static constexpr CAmount DEFAULT_BLOCK_MIN_TX_FEE = 1000;
//! -printpriority default.
static constexpr bool DEFAULT_PRINTPRIORITY = false;

struct BlockAssemblerOptions {
    //! "-blockmaxweight" as given; the assembler clamps it to what a block can hold.
    uint64_t max_weight{DEFAULT_BLOCK_MAX_WEIGHT};
    //! "-blockmintxfee": packages paying less are left out.
    CFeeRate min_fee_rate{DEFAULT_BLOCK_MIN_TX_FEE};
    //! "-blockversion": the header version on chains whose blocks may be mocked; unset, the deployments decide.
    std::optional<int32_t> block_version;
    //! "-printpriority": each selected transaction's fee rate is logged.
    bool print_priority{DEFAULT_PRINTPRIORITY};
};

#endif // VORN_NODE_MINER_OPTIONS_H
