#include <util/constants.h>

const std::string CURRENCY_TICKER = "VN";
const std::string CURRENCY_SMALLEST_UNIT = "tov";

const std::map<std::string, uint64_t> WALLET_FLAG_NAMES{
    {"avoid_reuse", uint64_t{1} << 0},
    {"blank", uint64_t{1} << 33},
    {"descriptor_wallet", uint64_t{1} << 34},
    {"disable_private_keys", uint64_t{1} << 32},
    {"key_origin_metadata", uint64_t{1} << 1},
};

#ifdef WIN32
const std::string UI_PLATFORM_DEFAULT = "windows";
#else
const std::string UI_PLATFORM_DEFAULT = "other";
#endif
