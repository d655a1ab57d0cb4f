// The ban manager: timed bans of addresses and subnets, kept in banlist.dat,
// and memory-only discouragement marks of misbehaving peers' addresses.
#ifndef VORN_BANMAN_H
#define VORN_BANMAN_H

#include <addrdb.h>
#include <bloom.h>
#include <fs.h>
#include <netaddress.h>
#include <sync.h>

#include <cstdint>

class CNodeUISignals;

/** Default length of a ban made without a time (-bantime), in seconds. */
static constexpr int64_t DEFAULT_MISBEHAVING_BANTIME = 60 * 60 * 24;
/** Interval of the periodic WriteBanFile on the scheduler, in milliseconds. */
static constexpr int64_t BANLIST_WRITE_INTERVAL_MS = 15 * 60 * 1000;

class BanMan
{
public:
    /** Loads ban_file (recreating it empty when it is missing or damaged). */
    BanMan(fs::path ban_file, CNodeUISignals* client_interface, int64_t default_ban_time);
    /** Writes the ban list once more. */
    ~BanMan();

    /** Bans a subnet until ban_time_offset (absolute) or for that many seconds; a time <= 0 uses the default length. Never shortens a ban. */
    void BanSubnet(const CSubNet& sub_net, int64_t ban_time_offset = 0, bool since_unix_epoch = false);
    void BanAddress(const CNetAddr& net_addr, int64_t ban_time_offset = 0, bool since_unix_epoch = false);
    /** Removes the ban of exactly this subnet; false when there was none. */
    bool LiftSubnetBan(const CSubNet& sub_net);
    bool LiftAddressBan(const CNetAddr& net_addr);
    void ClearAll();

    /** A ban in force exists for exactly this subnet. */
    bool SubnetBanned(const CSubNet& sub_net);
    /** A ban in force covers the address. */
    bool AddressBanned(const CNetAddr& net_addr);

    /** Marks the address (any port) as discouraged, in memory only. */
    void MarkDiscouraged(const CNetAddr& net_addr);
    /** The address was marked (rarely true for one that was not). */
    bool CheckDiscouraged(const CNetAddr& net_addr);

    /** Drops expired and invalid bans, then copies the ban map. */
    void CopyBanMap(banmap_t& banmap);
    /** Drops expired and invalid bans. */
    void SweepBanned();
    /** Writes banlist.dat when the bans changed since the last successful write. */
    void WriteBanFile();

    bool IsBanMapDirty();
    void SetBanMapDirty(bool dirty = true);
    /** Replaces every ban (marks the map changed). */
    void ReplaceBanMap(const banmap_t& banmap);

private:
    /** Marks the map changed; every change raises the change counter. */
    void MarkChanged() EXCLUSIVE_LOCKS_REQUIRED(m_ban_lock);
    void EmitBanListChanged();

    //! Writes take turns, so the last change written is the last one made.
    Mutex m_write_mutex;
    RecursiveMutex m_ban_lock;
    banmap_t m_ban_map GUARDED_BY(m_ban_lock);
    bool m_ban_map_dirty GUARDED_BY(m_ban_lock){false};
    //! Raised by every change of the map, so a write knows whether it saw the latest one.
    uint64_t m_ban_map_changes GUARDED_BY(m_ban_lock){0};
    CNodeUISignals* const m_ui_interface;
    CBanFile m_ban_file;
    const int64_t m_default_ban_seconds;
    CGenerationalBloomFilter m_discouraged_filter GUARDED_BY(m_ban_lock){50000, 0.000001};
};

#endif // VORN_BANMAN_H
