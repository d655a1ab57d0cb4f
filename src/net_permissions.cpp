/*
 * Turns the text of a -whitebind or -whitelist rule into permission bits plus an address part, and
 * turns bits back into keywords. Both TryParse methods first call ParseFlags, which reads the part
 * before the first '@' and reports the offset of the rest, then parse that rest as a service or a
 * subnet. Each failure fills the error text and returns false before the caller's flags or rule
 * are written.
 */
#include <net_permissions.h>

#include <netbase.h>
#include <util/error.h>

// The parser also takes "bloom", as a synonym of bloomfilter, and "all", neither of which has a
// text here.
const std::vector<std::string> NET_PERMISSION_HELP{
    "bloomfilter (allow requesting BIP37 filtered blocks and transactions)",
    "noban (do not ban for misbehavior; implies download)",
    "forcerelay (relay transactions that are already in the mempool; implies relay)",
    "relay (relay even in -blocksonly mode, and unlimited transaction announcements)",
    "mempool (allow requesting BIP35 mempool contents)",
    "download (allow getheaders during IBD, no disconnect after maxuploadtarget limit)",
    "addr (responses to GETADDR avoid hitting the cache and contain random records with the most up-to-date info)",
};

const std::vector<std::string>& NetPermissionDocs() { return NET_PERMISSION_HELP; }

bool NetPermissionSet::ParseFlags(const std::string& text, NetPermissionFlag& output, size_t& readen,
                                  bilingual_str& error)
{
    NetPermissionFlag flags = NetPermissionFlag::None;
    readen = 0;
    const size_t at = text.find('@');
    if (at == std::string::npos) {
        // Without '@' the whole text is the address part (offset 0), and Implicit marks that no
        // list was given. A leading '@' is different: the list is empty and the flags stay None.
        flags = NetPermissionFlag::Implicit;
    } else {
        // For "noban,relay@host" the '@' is at 11: the first pass takes "noban" and moves pos to
        // 6, the second takes "relay" and sets pos to 11, which ends the loop. The offset becomes
        // 12.
        const std::string list = text.substr(0, at);
        size_t pos = 0;
        while (pos < list.size()) {
            const size_t comma = list.find(',', pos);
            const std::string entry = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            pos = comma == std::string::npos ? list.size() : comma + 1;
            if (entry == "bloomfilter" || entry == "bloom") {
                AddFlag(flags, NetPermissionFlag::BloomFilter);
            } else if (entry == "noban") {
                AddFlag(flags, NetPermissionFlag::NoBan);
            } else if (entry == "forcerelay") {
                AddFlag(flags, NetPermissionFlag::ForceRelay);
            } else if (entry == "mempool") {
                AddFlag(flags, NetPermissionFlag::Mempool);
            } else if (entry == "download") {
                AddFlag(flags, NetPermissionFlag::Download);
            } else if (entry == "all") {
                AddFlag(flags, NetPermissionFlag::All);
            } else if (entry == "relay") {
                AddFlag(flags, NetPermissionFlag::Relay);
            } else if (entry == "addr") {
                // Flags are OR-ed together, so order and repeats make no difference.
                AddFlag(flags, NetPermissionFlag::Addr);
            } else if (!entry.empty()) {
                // Empty entries, as in "noban,,relay", are skipped; the first unknown keyword ends
                // the parse.
                error = tfm::format(TranslateText("Invalid P2P permission: '%s'"), entry);
                return false;
            }
        }
        readen = at + 1;
    }
    output = flags;
    error.clear();
    return true;
}

// Composite flags also yield the names they contain: "noban" comes back as noban and download,
// "forcerelay" as forcerelay and relay. Implicit has no keyword, so alone it gives an empty list.
std::vector<std::string> NetPermissionSet::FlagNames(NetPermissionFlag flags)
{
    std::vector<std::string> names;
    if (HasFlag(flags, NetPermissionFlag::BloomFilter)) names.push_back("bloomfilter");
    if (HasFlag(flags, NetPermissionFlag::NoBan)) names.push_back("noban");
    if (HasFlag(flags, NetPermissionFlag::ForceRelay)) names.push_back("forcerelay");
    if (HasFlag(flags, NetPermissionFlag::Relay)) names.push_back("relay");
    if (HasFlag(flags, NetPermissionFlag::Mempool)) names.push_back("mempool");
    if (HasFlag(flags, NetPermissionFlag::Download)) names.push_back("download");
    if (HasFlag(flags, NetPermissionFlag::Addr)) names.push_back("addr");
    return names;
}

bool NetWhitebindRule::TryParse(const std::string& text, NetWhitebindRule& output, bilingual_str& error)
{
    NetPermissionFlag flags;
    size_t offset;
    if (!ParseFlags(text, flags, offset, error)) return false;

    const std::string bind_text = text.substr(offset);
    CService service;
    if (!ResolveService(bind_text, service, 0, false)) {
        error = ResolveFailureMessage("whitebind", bind_text);
        return false;
    }
    // Port zero counts as no port, so a bind rule must name one explicitly.
    if (service.PortNumber() == 0) {
        error = tfm::format(TranslateText("Need to specify a port with -whitebind: '%s'"), bind_text);
        return false;
    }
    output.m_flags = flags;
    output.m_service = service;
    error.clear();
    return true;
}

bool NetWhitelistRule::TryParse(const std::string& text, NetWhitelistRule& output, bilingual_str& error)
{
    NetPermissionFlag flags;
    size_t offset;
    if (!ParseFlags(text, flags, offset, error)) return false;

    const std::string net_text = text.substr(offset);
    CSubNet subnet;
    if (!ParseSubNet(net_text, subnet)) {
        error = tfm::format(TranslateText("Invalid netmask specified in -whitelist: '%s'"), net_text);
        return false;
    }
    // Assigned together once both parts have parsed, so output never holds a half-read rule.
    output.m_flags = flags;
    output.m_subnet = subnet;
    error.clear();
    return true;
}
