/*
 * Defines the shared constant texts and wallet flag tables declared in the header.
 */
#include <util/constants.h>

const std::string CURRENCY_TICKER = "VN";
const std::string CURRENCY_SMALLEST_UNIT = "tov";

// Values are single-bit masks; uint64_t{1} is needed because shifting a 32-bit int by 32 or more
// is undefined.
const std::map<std::string, uint64_t> WALLET_FLAG_NAMES{
    {"avoid_reuse", uint64_t{1} << 0},
    {"blank", uint64_t{1} << 33},
    {"descriptor_wallet", uint64_t{1} << 34},
    {"disable_private_keys", uint64_t{1} << 32},
    {"key_origin_metadata", uint64_t{1} << 1},
};

// Keyed by mask, not name: key 1 is avoid_reuse.
const std::map<uint64_t, std::string> WALLET_FLAG_WARNINGS{
    {uint64_t{1} << 0, "You need to rescan the blockchain in order to correctly mark used destinations in the past. "
                       "Until this is done, some destinations may be considered unused, even if the opposite is the case."},
};

#ifdef WIN32
const std::string UI_PLATFORM_DEFAULT = "windows";
#else
const std::string UI_PLATFORM_DEFAULT = "other";
#endif
