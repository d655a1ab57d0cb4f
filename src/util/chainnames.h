// Names of the built-in chains, as -chain and the configuration file's
// sections spell them.
#ifndef VORN_UTIL_CHAINNAMES_H
#define VORN_UTIL_CHAINNAMES_H

#include <string>

namespace chainnames {
inline const std::string MAIN{"main"};
inline const std::string TESTNET{"test"};
inline const std::string SIGNET{"signet"};
inline const std::string REGTEST{"regtest"};
} // namespace chainnames

#endif // VORN_UTIL_CHAINNAMES_H
