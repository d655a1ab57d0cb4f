// The stored peer files peers.dat, anchors.dat and banlist.dat: one frame
// (network message start, body, double SHA-256 of both), written crash-safely
// through WriteFileAtomically and read with both checks. Byte layouts:
// doc/files.md.
#ifndef VORN_ADDRDB_H
#define VORN_ADDRDB_H

#include <clientversion.h>
#include <fs.h>
#include <netaddress.h>
#include <protocol.h>
#include <serialize.h>
#include <streams.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CAddrMan;

/** Stream version of the three files (without the BIP155 flag: legacy address form). */
static constexpr int PEER_FILE_VERSION = STORED_FORMAT_VERSION;

/** One ban. */
class CBanRecord
{
public:
    static constexpr int32_t CURRENT_VERSION = 1;
    //! Reason byte of the stored form; always written as this, ignored when read.
    static constexpr uint8_t STORED_REASON = 2;

    int32_t nRecordVersion{CURRENT_VERSION};
    //! When the ban was made (seconds).
    int64_t nBanCreated{0};
    //! The ban is in force while the time is below this (seconds).
    int64_t nBannedUntil{0};

    CBanRecord() = default;
    CBanRecord(int64_t created, int64_t until) : nBanCreated(created), nBannedUntil(until) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << nRecordVersion << nBanCreated << nBannedUntil << STORED_REASON;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        uint8_t reason;
        s >> nRecordVersion >> nBanCreated >> nBannedUntil >> reason;
    }
};

/** Bans by subnet, in subnet order. */
using banmap_t = std::map<CSubNet, CBanRecord>;

/**
 * Writes a framed file crash-safely: the whole file is built in memory (so the
 * checksum covers exactly the bytes written), then goes through a temporary
 * file "<prefix>.<4 hex digits>" beside the target, created exclusively (a
 * new number when the name exists), synced and renamed over the target.
 * Writers of one target take turns. False, with a logged error, when the
 * target was not replaced durably; a failure before the rename leaves the
 * old file and no temporary file.
 */
bool SerializeFileDB(const std::string& prefix, const fs::path& path, const CAddrMan& data);
bool SerializeFileDB(const std::string& prefix, const fs::path& path, const std::vector<CAddress>& data);
bool SerializeFileDB(const std::string& prefix, const fs::path& path, const banmap_t& data);

/**
 * Reads a framed file into data: message start of the selected network, body,
 * checksum. False, with a logged error, on any failure; data may then hold
 * what was read before it, and the caller discards it.
 */
bool DeserializeFileDB(const fs::path& path, CAddrMan& data);
bool DeserializeFileDB(const fs::path& path, std::vector<CAddress>& data);
bool DeserializeFileDB(const fs::path& path, banmap_t& data);

/** Source of the numbers in temporary file names; FillRandomBytes unless a test replaced it. */
using TempNumberSource = std::function<uint16_t()>;

/** Tests: draws the temporary file numbers from source while in scope. */
class ScopedTempNumberSource
{
public:
    explicit ScopedTempNumberSource(TempNumberSource source);
    ~ScopedTempNumberSource();
    ScopedTempNumberSource(const ScopedTempNumberSource&) = delete;
    ScopedTempNumberSource& operator=(const ScopedTempNumberSource&) = delete;

private:
    TempNumberSource m_previous;
};

/** peers.dat in the network's data directory. */
class CPeersFile
{
private:
    fs::path pathAddr;

public:
    CPeersFile();
    bool Write(const CAddrMan& addr);
    /** Reads peers.dat; on failure the caller resets the manager. */
    bool Read(CAddrMan& addr);
    /** Reads a framed image from memory without checking its checksum; on failure the manager is reset. */
    bool Read(CAddrMan& addr, CDataStream& ssPeers);
};

/** The ban list file (banlist.dat in the network's data directory). */
class CBanFile
{
private:
    const fs::path m_banlist_path;

public:
    explicit CBanFile(fs::path path);
    bool Write(const banmap_t& banSet);
    bool Read(banmap_t& banSet);
};

/** Writes anchors.dat with the addresses of the block-relay-only peers. */
void DumpAnchors(const fs::path& anchors_db_path, const std::vector<CAddress>& anchors);

/**
 * Reads anchors.dat and deletes it, so that it is used at most once; empty on
 * any read failure. A failure to delete other than a missing file throws
 * fs::filesystem_error.
 */
std::vector<CAddress> LoadAnchors(const fs::path& anchors_db_path);

#endif // VORN_ADDRDB_H
