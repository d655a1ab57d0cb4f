// Read-only chain data over plain HTTP under "/rest/": transactions, blocks,
// header runs, the chain summary, the mempool, unspent-output queries and
// block hashes by height, as raw bytes, hex or JSON.
#ifndef VORN_REST_H
#define VORN_REST_H

#include <string>
#include <utility>

namespace util {
class Ref;
} // namespace util

//! -rest default.
static const bool DEFAULT_REST_ENABLE = false;
//! Most outpoints one unspent-output query may ask for.
static constexpr unsigned int MAX_REST_UTXO_OUTPOINTS = 15;
//! Most headers one header request may ask for.
static constexpr int MAX_REST_HEADER_COUNT = 2000;

enum class RestFormat {
    Undefined = 0,
    Binary = 1,
    Hex = 2,
    Json = 3,
};

/** The parameter text before the format suffix, and the format; an unknown suffix stays in the parameter. */
std::pair<std::string, RestFormat> SplitFormatSuffix(const std::string& path);
/** ".bin, .hex, .json". */
std::string ListRestFormats();

/** Registers the REST prefixes with the HTTP server; the context must outlive the registration. */
void StartREST(const util::Ref& context);
/** Nothing to interrupt: requests finish on their own. */
void InterruptRestHandlers();
/** Removes the REST prefixes from the HTTP server. */
void UnregisterRestHandlers();

#endif // VORN_REST_H
