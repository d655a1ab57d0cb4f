// Permissions granted to peers by -whitebind and -whitelist, and their parsing.
#ifndef VORN_NET_PERMISSIONS_H
#define VORN_NET_PERMISSIONS_H

#include <netaddress.h>
#include <util/translation.h>

#include <cstdint>
#include <string>
#include <vector>

/** Help texts of the seven permission keywords, in help order. */
extern const std::vector<std::string> NET_PERMISSION_HELP;

enum class NetPermissionFlag : uint32_t {
    None = 0,
    BloomFilter = (1U << 1),
    Relay = (1U << 3),
    ForceRelay = (1U << 2) | Relay,
    Download = (1U << 6),
    NoBan = (1U << 4) | Download,
    Mempool = (1U << 5),
    Addr = (1U << 7),
    Implicit = (1U << 31),
    All = BloomFilter | ForceRelay | Relay | NoBan | Mempool | Download | Addr,
};

static inline constexpr NetPermissionFlag operator|(NetPermissionFlag a, NetPermissionFlag b)
{
    return NetPermissionFlag(uint32_t(a) | uint32_t(b));
}

/** The documentation texts of the permission keywords. */
const std::vector<std::string>& NetPermissionDocs();

class NetPermissionSet
{
public:
    NetPermissionFlag m_flags{NetPermissionFlag::None};

    /** Keywords of the flags held, in fixed order. */
    static std::vector<std::string> FlagNames(NetPermissionFlag flags);

    /** A set has a flag when all of the flag's bits are set. */
    static inline bool HasFlag(NetPermissionFlag flags, NetPermissionFlag f)
    {
        return (uint32_t(flags) & uint32_t(f)) == uint32_t(f);
    }
    static inline void AddFlag(NetPermissionFlag& flags, NetPermissionFlag f) { flags = flags | f; }
    static inline void ClearFlag(NetPermissionFlag& flags, NetPermissionFlag f)
    {
        flags = NetPermissionFlag(uint32_t(flags) & ~uint32_t(f));
    }

    /** Parses the "perm,perm@" prefix; offset is where the address part starts. */
    [[nodiscard]] static bool ParseFlags(const std::string& text, NetPermissionFlag& output, size_t& readen, bilingual_str& error);
};

class NetWhitebindRule : public NetPermissionSet
{
public:
    [[nodiscard]] static bool TryParse(const std::string& text, NetWhitebindRule& output, bilingual_str& error);
    CService m_service;
};

class NetWhitelistRule : public NetPermissionSet
{
public:
    [[nodiscard]] static bool TryParse(const std::string& text, NetWhitelistRule& output, bilingual_str& error);
    CSubNet m_subnet;
};

#endif // VORN_NET_PERMISSIONS_H
