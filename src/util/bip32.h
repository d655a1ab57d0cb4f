// Text form of BIP32 key paths.
#ifndef VORN_UTIL_BIP32_H
#define VORN_UTIL_BIP32_H

#include <cstdint>
#include <string>
#include <vector>

/** Parses "m/0'/1/2'"-style paths, appending the steps to keypath. An index
 *  of 2^31 or more is refused (the hardened bit is only set by the mark). */
[[nodiscard]] bool ParseDerivationPath(const std::string& keypath_str, std::vector<uint32_t>& keypath);

/** "/0'/1/2'" for a path; empty for an empty path. */
std::string FormatKeyPathSteps(const std::vector<uint32_t>& path);

/** "m" followed by FormatKeyPathSteps. */
std::string FormatKeyPath(const std::vector<uint32_t>& path);

#endif // VORN_UTIL_BIP32_H
