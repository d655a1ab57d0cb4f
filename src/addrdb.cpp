/*
 * Turns peer tables, address lists and ban lists into checksummed files and back. Writing builds
 * the whole frame in a memory stream with SerializeDB and hands it to WriteFileAtomically; reading
 * sends the file through HashedFileReader into DeserializeDB, which compares the hash of the
 * consumed bytes with the stored one. The WriteBody and ReadBody overloads are the only place
 * where the body types differ. Two pieces of state are shared by the process, each under its own
 * mutex: the per-target write locks and the replaceable source of temporary file numbers.
 */
#include <addrdb.h>

#include <addrman.h>
#include <chainparams.h>
#include <hash.h>
#include <logging.h>
#include <random.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/fileops.h>
#include <util/fs_helpers.h>
#include <util/system.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace {

// Guards only the map and is released before a target's own mutex is taken, so a slow write to one
// file does not hold up writers of another.
Mutex g_file_turns_mutex;
//! One mutex per target file: its writers take turns.
std::map<std::string, std::unique_ptr<Mutex>> g_file_turns GUARDED_BY(g_file_turns_mutex);

// The key is the absolute, normalized path, so "x/../peers.dat" and "peers.dat" get the same
// mutex. The reference stays valid after the lock is released because map entries are never erased
// and the mutex sits behind a unique_ptr.
Mutex& FileTurn(const fs::path& path)
{
    LOCK(g_file_turns_mutex);
    std::unique_ptr<Mutex>& turn = g_file_turns[fs::PathToString(fs::absolute(path).lexically_normal())];
    if (!turn) turn = std::make_unique<Mutex>();
    return *turn;
}

Mutex g_temp_number_mutex;
TempNumberSource g_temp_number_source GUARDED_BY(g_temp_number_mutex);

// An installed source is called with the mutex held, so its calls never overlap. Otherwise two
// random bytes are joined low byte first: 0x34, 0x12 gives 0x1234, and the file name ends in
// ".1234".
uint16_t DrawTempNumber()
{
    {
        LOCK(g_temp_number_mutex);
        if (g_temp_number_source) return g_temp_number_source();
    }
    unsigned char bytes[2];
    FillRandomBytes(bytes, sizeof(bytes));
    return uint16_t(bytes[0] | (bytes[1] << 8));
}

// Being no template, this overload wins over the generic one below for a CAddrMan, which is
// written through its own Serialize.
void WriteBody(CDataStream& stream, const CAddrMan& addrman)
{
    // Records take about 35 to 60 bytes each; saves regrowing the buffer.
    stream.reserve(stream.size() + addrman.EntryCount() * 64 + 4200);
    addrman.Serialize(stream);
}

template <typename Data>
void WriteBody(CDataStream& stream, const Data& data)
{
    stream << data;
}

template <typename Stream>
void ReadBody(Stream& stream, CAddrMan& addrman)
{
    addrman.Deserialize(stream);
}

template <typename Stream, typename Data>
void ReadBody(Stream& stream, Data& data)
{
    stream >> data;
}

/** Message start, body and checksum into stream; the body is serialized once. */
template <typename Data>
bool SerializeDB(CDataStream& stream, const Data& data)
{
    try {
        stream << Params().MessageStart();
        WriteBody(stream, data);
        CHashWriter hasher(stream.GetType(), stream.GetVersion());
        // Hashes everything in the stream so far, message start included. The stream must
        // therefore be empty on entry, and the checksum may be appended only afterwards.
        hasher.write(stream.data(), stream.size());
        stream << hasher.GetHash();
    } catch (const std::exception& e) {
        return ReportError("%s: Serialize or I/O error - %s", "SerializeDB", e.what());
    }
    return true;
}

template <typename Data>
bool SerializeFileDBImpl(const std::string& prefix, const fs::path& path, const Data& data)
{
    Mutex& turn = FileTurn(path);
    // Taken before serializing, not just before writing: otherwise a writer holding an older image
    // could rename it over a newer one.
    LOCK(turn);

    CDataStream stream(STREAM_TYPE_DISK, PEER_FILE_VERSION);
    if (!SerializeDB(stream, data)) return false;

    const fs::path directory = path.parent_path();
    fs::path temp;
    const AtomicWriteResult result = WriteFileAtomically(
        path, [&](const FileByteSink& write) { return write(MakeUCharSpan(stream)); },
        [&] {
            // The name is kept outside the lambda for the error messages below, which then show
            // the last name tried. Staying in the target's directory keeps the rename within one
            // directory.
            temp = directory / strprintf("%s.%04x", prefix, DrawTempNumber());
            return temp;
        });
    switch (result.failed_step) {
    case AtomicWriteStep::NONE:
        return true;
    case AtomicWriteStep::CREATE:
        return ReportError("%s: Failed to open file %s", "SerializeFileDB", fs::QuotedPathText(temp));
    case AtomicWriteStep::WRITE:
        return ReportError("%s: Serialize or I/O error - %s", "SerializeDB", result.error);
    case AtomicWriteStep::SYNC:
        return ReportError("%s: Failed to flush file %s", "SerializeFileDB", fs::QuotedPathText(temp));
    case AtomicWriteStep::RENAME:
        return ReportError("%s: Rename-into-place failed", "SerializeFileDB");
    case AtomicWriteStep::SYNC_DIRECTORY:
        // The new file is in place but may not survive a power cut.
        return ReportError("%s: Failed to flush directory %s", "SerializeFileDB", fs::QuotedPathText(directory));
    }
    return false;
}

/**
 * Reads a file through a buffer and keeps the double SHA-256 of the bytes
 * consumed, hashed in bulk rather than field by field.
 */
class HashedFileReader
{
private:
    CAutoFile& m_file;
    // Filled by read-ahead, so the position of m_file runs ahead of what was handed out; nothing
    // else may read from the file meanwhile. The offsets keep m_hashed <= m_pos <= m_end.
    std::vector<char> m_buf;
    size_t m_pos{0};    //!< next byte to hand out
    size_t m_end{0};    //!< end of the bytes in the buffer
    size_t m_hashed{0}; //!< bytes of the buffer already hashed
    bool m_hashing{true};
    CHashWriter m_hasher;

    // Feeds the hasher the bytes between m_hashed and m_pos. With m_hashed 8 and m_pos 50 it adds
    // 42 bytes. Once hashing is off, only the mark moves.
    void HashConsumed()
    {
        if (m_hashing && m_pos > m_hashed) m_hasher.write(m_buf.data() + m_hashed, m_pos - m_hashed);
        m_hashed = m_pos;
    }

    // Called only when the buffer is used up. The consumed bytes must be hashed first, since fread
    // overwrites them. Reading nothing throws, which DeserializeDB turns into a logged false.
    void Refill()
    {
        HashConsumed();
        m_pos = m_hashed = 0;
        m_end = std::fread(m_buf.data(), 1, m_buf.size(), m_file.Get());
        if (m_end == 0) {
            throw std::ios_base::failure(std::feof(m_file.Get()) ? "CAutoFile::read: end of file" : "CAutoFile::read: fread failed");
        }
    }

public:
    explicit HashedFileReader(CAutoFile& file)
        : m_file(file), m_buf(1 << 16), m_hasher(file.GetType(), file.GetVersion()) {}

    int GetType() const { return m_file.GetType(); }
    int GetVersion() const { return m_file.GetVersion(); }

    // Copies piecewise across refills: 100000 bytes from a fresh reader come as 65536 and then
    // 34464.
    void read(char* dst, size_t n)
    {
        while (n > 0) {
            if (m_pos == m_end) Refill();
            const size_t take = std::min(n, m_end - m_pos);
            std::memcpy(dst, m_buf.data() + m_pos, take);
            m_pos += take;
            dst += take;
            n -= take;
        }
    }

    // Skipped bytes count as consumed and so enter the hash like those that are read.
    void ignore(size_t n)
    {
        while (n > 0) {
            if (m_pos == m_end) Refill();
            const size_t take = std::min(n, m_end - m_pos);
            m_pos += take;
            n -= take;
        }
    }

    template <typename T>
    HashedFileReader& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    /** The hash of everything read so far; what is read afterwards is not hashed. */
    uint256 GetHash()
    {
        // Only bytes up to m_pos are added, so a stored checksum that already lies in the buffer
        // stays out of the hash.
        HashConsumed();
        m_hashing = false;
        return m_hasher.GetHash();
    }
};

/** Message start and body through verifier; then, when check_sum, the stored checksum. */
template <typename Verifier, typename Data>
bool DeserializeDB(Verifier& verifier, Data& data, bool check_sum)
{
    try {
        CMessageHeader::MessageStartChars message_start;
        verifier >> message_start;
        // Checked before the body, so that a file of another network leaves data untouched.
        if (message_start != Params().MessageStart()) {
            return ReportError("%s: Invalid network magic number", "DeserializeDB");
        }
        ReadBody(verifier, data);
        if (check_sum) {
            // Must be taken before the stored checksum is read, or the checksum would be hashed as
            // well.
            const uint256 computed = verifier.GetHash();
            uint256 stored;
            verifier >> stored;
            if (stored != computed) return ReportError("%s: Checksum mismatch, data corrupted", "DeserializeDB");
        }
    } catch (const std::exception& e) {
        return ReportError("%s: Deserialize or I/O error - %s", "DeserializeDB", e.what());
    }
    return true;
}

template <typename Data>
bool DeserializeFileDBImpl(const fs::path& path, Data& data)
{
    CAutoFile filein(OpenPathFile(path, "rb"), STREAM_TYPE_DISK, PEER_FILE_VERSION);
    if (filein.IsNull()) return ReportError("%s: Failed to open file %s", "DeserializeFileDB", fs::QuotedPathText(path));
    HashedFileReader verifier(filein);
    return DeserializeDB(verifier, data, /*check_sum=*/true);
}

} // namespace

bool SerializeFileDB(const std::string& prefix, const fs::path& path, const CAddrMan& data)
{
    return SerializeFileDBImpl(prefix, path, data);
}

bool SerializeFileDB(const std::string& prefix, const fs::path& path, const std::vector<CAddress>& data)
{
    return SerializeFileDBImpl(prefix, path, data);
}

bool SerializeFileDB(const std::string& prefix, const fs::path& path, const banmap_t& data)
{
    return SerializeFileDBImpl(prefix, path, data);
}

bool DeserializeFileDB(const fs::path& path, CAddrMan& data) { return DeserializeFileDBImpl(path, data); }
bool DeserializeFileDB(const fs::path& path, std::vector<CAddress>& data) { return DeserializeFileDBImpl(path, data); }
bool DeserializeFileDB(const fs::path& path, banmap_t& data) { return DeserializeFileDBImpl(path, data); }

// Keeps the source that was active before, so scopes can be nested; they have to end in reverse
// order for each to restore the right one.
ScopedTempNumberSource::ScopedTempNumberSource(TempNumberSource source)
{
    LOCK(g_temp_number_mutex);
    m_previous = std::exchange(g_temp_number_source, std::move(source));
}

ScopedTempNumberSource::~ScopedTempNumberSource()
{
    LOCK(g_temp_number_mutex);
    g_temp_number_source = std::move(m_previous);
}

// The path is fixed here, so the data directory must be settled before construction.
CPeersFile::CPeersFile() : pathAddr(GetDataDirectory() / "peers.dat") {}

bool CPeersFile::Write(const CAddrMan& addr) { return SerializeFileDB("peers", pathAddr, addr); }

bool CPeersFile::Read(CAddrMan& addr) { return DeserializeFileDB(pathAddr, addr); }

bool CPeersFile::Read(CAddrMan& addr, CDataStream& ssPeers)
{
    // DeserializeDB is a template that needs GetHash() to compile, even though this path never
    // calls it.
    CHashReader<CDataStream> verifier(ssPeers);
    const bool ret = DeserializeDB(verifier, addr, /*check_sum=*/false);
    if (!ret) addr.ResetTables();
    return ret;
}

CBanFile::CBanFile(fs::path path) : m_banlist_path(std::move(path)) {}

bool CBanFile::Write(const banmap_t& banSet) { return SerializeFileDB("banlist", m_banlist_path, banSet); }

bool CBanFile::Read(banmap_t& banSet) { return DeserializeFileDB(m_banlist_path, banSet); }

// A failed write is logged by SerializeFileDB and otherwise ignored, so the caller learns nothing
// of it.
void DumpAnchors(const fs::path& anchors_db_path, const std::vector<CAddress>& anchors)
{
    LogTimedScope timer("DumpAnchors", strprintf("Flush %d outbound block-relay-only peer addresses to anchors.dat", anchors.size()));
    (void)SerializeFileDB("anchors", anchors_db_path, anchors);
}

std::vector<CAddress> LoadAnchors(const fs::path& anchors_db_path)
{
    std::vector<CAddress> anchors;
    if (DeserializeFileDB(anchors_db_path, anchors)) {
        LogFormatted("Loaded %i addresses from %s\n", anchors.size(), fs::QuotedPathText(anchors_db_path.filename()));
    } else {
        // Drops addresses that were read before the failure, for instance ahead of a checksum
        // mismatch.
        anchors.clear();
    }
    // Runs after a failed read too, so a damaged file is not met again at the next start. ENOENT
    // is accepted because there may be no file at all.
    if (util::CurrentFileOps().Unlink(anchors_db_path) != 0 && errno != ENOENT) {
        throw fs::filesystem_error("Failed to remove anchors file", anchors_db_path, std::error_code(errno, std::generic_category()));
    }
    return anchors;
}
