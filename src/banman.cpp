/*
 * Keeps timed bans in a map mirrored to a file, next to a probabilistic in-memory filter of
 * discouraged addresses. The map, its dirty flag, its change counter and the filter share
 * m_ban_lock, while a separate mutex spans a whole file write. Adding, lifting or clearing bans
 * edits the map and calls MarkChanged under m_ban_lock, releases it, then notifies the interface
 * and saves through WriteBanFile. Expired entries can stay in the map until SweepBanned drops
 * them, so the lookups compare times themselves.
 */
#include <banman.h>

#include <logging.h>
#include <node/ui_interface.h>
#include <util/time.h>
#include <util/translation.h>

#include <utility>

BanMan::BanMan(fs::path ban_file, CNodeUISignals* client_interface, int64_t default_ban_time)
    : m_ui_interface(client_interface), m_ban_file(std::move(ban_file)), m_default_ban_seconds(default_ban_time)
{
    if (m_ui_interface) m_ui_interface->EmitInitMessage(TranslateText("Loading banlist...").translated);

    const int64_t start = GetTimeMillis();
    SetBanMapDirty(false);
    banmap_t banmap;
    if (m_ban_file.Read(banmap)) {
        ReplaceBanMap(banmap);
        // ReplaceBanMap has just marked the map dirty although it equals the file. Clearing the
        // flag before the sweep lets entries dropped there set it again, so their removal reaches
        // the file at the next write.
        SetBanMapDirty(false);
        SweepBanned();
        LogCategoryFormatted(RADuz::NET, "Loaded %d banned node ips/subnets from banlist.dat  %dms\n",
                             WITH_LOCK(m_ban_lock, return m_ban_map.size()), GetTimeMillis() - start);
    } else {
        LogFormatted("Invalid or missing banlist.dat; recreating\n");
        // WriteBanFile skips a clean map, so the empty map must be marked dirty for the file to be
        // created.
        SetBanMapDirty(true);
        WriteBanFile();
    }
}

BanMan::~BanMan()
{
    WriteBanFile();
}

void BanMan::MarkChanged()
{
    m_ban_map_dirty = true;
    m_ban_map_changes++;
}

void BanMan::EmitBanListChanged()
{
    if (m_ui_interface) m_ui_interface->EmitBanListChanged();
}

void BanMan::WriteBanFile()
{
    LOCK(m_write_mutex);
    SweepBanned();
    if (!IsBanMapDirty()) return;

    const int64_t start = GetTimeMillis();
    banmap_t banmap;
    uint64_t copied_changes;
    {
        // One lock hold covers the copy and the counter, so the counter describes exactly the
        // copied map. CopyBanMap sweeps and locks again, which the recursive mutex permits; the
        // counter is read after it to include that sweep's removals.
        LOCK(m_ban_lock);
        CopyBanMap(banmap);
        copied_changes = m_ban_map_changes;
    }
    // The disk write runs without m_ban_lock, so lookups need not wait for it. A failed write
    // leaves the map dirty.
    if (m_ban_file.Write(banmap)) {
        LOCK(m_ban_lock);
        // A change made while writing keeps the map dirty for the next write.
        if (m_ban_map_changes == copied_changes) m_ban_map_dirty = false;
    }
    LogCategoryFormatted(RADuz::NET, "Flushed %d banned node ips/subnets to banlist.dat  %dms\n", banmap.size(),
                         GetTimeMillis() - start);
}

void BanMan::ClearAll()
{
    {
        LOCK(m_ban_lock);
        m_ban_map.clear();
        MarkChanged();
    }
    WriteBanFile();
    EmitBanListChanged();
}

bool BanMan::SubnetBanned(const CSubNet& sub_net)
{
    const int64_t now = GetTime();
    LOCK(m_ban_lock);
    const auto it = m_ban_map.find(sub_net);
    // With nBannedUntil at 1000 the ban holds at 999 and has ended at 1000, while SweepBanned
    // removes the entry from 1001 on.
    return it != m_ban_map.end() && now < it->second.nBannedUntil;
}

bool BanMan::AddressBanned(const CNetAddr& net_addr)
{
    const int64_t now = GetTime();
    LOCK(m_ban_lock);
    // Subnets of different sizes can cover the same address, so a key lookup is not enough and the
    // entries are scanned.
    for (const auto& [sub_net, ban_entry] : m_ban_map) {
        if (now < ban_entry.nBannedUntil && sub_net.Match(net_addr)) return true;
    }
    return false;
}

void BanMan::MarkDiscouraged(const CNetAddr& net_addr)
{
    LOCK(m_ban_lock);
    m_discouraged_filter.InsertBytes(net_addr.AddrKeyBytes());
}

bool BanMan::CheckDiscouraged(const CNetAddr& net_addr)
{
    LOCK(m_ban_lock);
    return m_discouraged_filter.ContainsBytes(net_addr.AddrKeyBytes());
}

void BanMan::BanAddress(const CNetAddr& net_addr, int64_t ban_time_offset, bool since_unix_epoch)
{
    BanSubnet(CSubNet(net_addr), ban_time_offset, since_unix_epoch);
}

void BanMan::BanSubnet(const CSubNet& sub_net, int64_t ban_time_offset, bool since_unix_epoch)
{
    const int64_t now = GetTime();
    int64_t until;
    // At now = 1000 an offset of 60 gives 1060, or 60 itself when since_unix_epoch is set.
    if (ban_time_offset <= 0) {
        until = now + m_default_ban_seconds;
    } else {
        until = since_unix_epoch ? ban_time_offset : now + ban_time_offset;
    }
    {
        LOCK(m_ban_lock);
        CBanRecord& record = m_ban_map[sub_net];
        if (record.nBannedUntil >= until) return; // a ban is never shortened
        record = CBanRecord(now, until);
        MarkChanged();
    }
    EmitBanListChanged();
    WriteBanFile();
}

bool BanMan::LiftAddressBan(const CNetAddr& net_addr)
{
    return LiftSubnetBan(CSubNet(net_addr));
}

bool BanMan::LiftSubnetBan(const CSubNet& sub_net)
{
    {
        LOCK(m_ban_lock);
        if (m_ban_map.erase(sub_net) == 0) return false;
        MarkChanged();
    }
    EmitBanListChanged();
    WriteBanFile();
    return true;
}

void BanMan::CopyBanMap(banmap_t& banmap)
{
    LOCK(m_ban_lock);
    SweepBanned();
    banmap = m_ban_map;
}

void BanMan::SweepBanned()
{
    const int64_t now = GetTime();
    bool notify = false;
    {
        LOCK(m_ban_lock);
        for (auto it = m_ban_map.begin(); it != m_ban_map.end();) {
            const CSubNet& sub_net = it->first;
            // sub_net refers to the key inside the entry, so it must be logged before erase
            // destroys it.
            if (!sub_net.IsWellFormed() || it->second.nBannedUntil < now) {
                LogCategoryFormatted(RADuz::NET, "%s: Removed banned node ip/subnet from banlist.dat: %s\n",
                                     "SweepBanned", sub_net.ToString());
                it = m_ban_map.erase(it);
                MarkChanged();
                notify = true;
            } else {
                ++it;
            }
        }
    }
    if (notify) EmitBanListChanged();
}

bool BanMan::IsBanMapDirty()
{
    LOCK(m_ban_lock);
    return m_ban_map_dirty;
}

void BanMan::SetBanMapDirty(bool dirty)
{
    LOCK(m_ban_lock);
    if (dirty) {
        MarkChanged();
    } else {
        m_ban_map_dirty = false;
    }
}

void BanMan::ReplaceBanMap(const banmap_t& banmap)
{
    LOCK(m_ban_lock);
    m_ban_map = banmap;
    MarkChanged();
}
