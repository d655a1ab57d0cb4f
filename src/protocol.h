// Peer-to-peer vocabulary: the message header, message types, inventory
// entries, generalised transaction ids, service flags and gossiped addresses.
#ifndef VORN_PROTOCOL_H
#define VORN_PROTOCOL_H

#include <netaddress.h>
#include <serialize.h>
#include <uint256.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/** The 24-byte header in front of every message. */
class CMessageHeader
{
public:
    static constexpr size_t MESSAGE_START_SIZE = 4;
    static constexpr size_t COMMAND_SIZE = 12;
    static constexpr size_t MESSAGE_SIZE_SIZE = 4;
    static constexpr size_t CHECKSUM_SIZE = 4;
    static constexpr size_t MESSAGE_SIZE_OFFSET = MESSAGE_START_SIZE + COMMAND_SIZE;
    static constexpr size_t CHECKSUM_OFFSET = MESSAGE_SIZE_OFFSET + MESSAGE_SIZE_SIZE;
    static constexpr size_t HEADER_SIZE = MESSAGE_START_SIZE + COMMAND_SIZE + MESSAGE_SIZE_SIZE + CHECKSUM_SIZE;
    using MessageStartChars = std::array<uint8_t, MESSAGE_START_SIZE>;

    MessageStartChars pchMessageStart{};
    char pchCommand[COMMAND_SIZE]{};
    uint32_t nMessageSize{0xFFFFFFFF};
    uint8_t pchChecksum[CHECKSUM_SIZE]{};

    CMessageHeader() = default;
    /** Builds a header with a zero checksum; the command must have at most 12 characters. */
    // REQUIRES: command has at most 12 characters (checked in every build).
    CMessageHeader(const MessageStartChars& message_start, const char* command, uint32_t message_size);

    std::string CommandText() const;
    bool IsCommandPrintable() const;

    SERIALIZE_METHODS(CMessageHeader, obj) { READWRITE(obj.pchMessageStart, obj.pchCommand, obj.nMessageSize, obj.pchChecksum); }
};

/** The message type names; each is the one constant used to send and to dispatch. */
namespace NetMsgType {
extern const char* VERSION;
extern const char* VERACK;
extern const char* ADDR;
extern const char* ADDRV2;
extern const char* SENDADDRV2;
extern const char* INV;
extern const char* GETDATA;
extern const char* MERKLEBLOCK;
extern const char* GETBLOCKS;
extern const char* GETHEADERS;
extern const char* TX;
extern const char* HEADERS;
extern const char* BLOCK;
extern const char* GETADDR;
extern const char* MEMPOOL;
extern const char* PING;
extern const char* PONG;
extern const char* NOTFOUND;
extern const char* FILTERLOAD;
extern const char* FILTERADD;
extern const char* FILTERCLEAR;
extern const char* SENDHEADERS;
extern const char* FEEFILTER;
extern const char* SENDCMPCT;
extern const char* CMPCTBLOCK;
extern const char* GETBLOCKTXN;
extern const char* BLOCKTXN;
extern const char* GETCFILTERS;
extern const char* CFILTER;
extern const char* GETCFHEADERS;
extern const char* CFHEADERS;
extern const char* GETCFCHECKPT;
extern const char* CFCHECKPT;
extern const char* WTXIDRELAY;
extern const char* MWEBHEADER;
extern const char* MWEBLEAFSET;
extern const char* GETMWEBUTXOS;
extern const char* MWEBUTXOS;
} // namespace NetMsgType

/** The 38 message type names in table order. */
const std::vector<std::string>& AllMessageTypes();

/** Key of the byte counter of message types outside the table. */
extern const char* const OTHER_MESSAGE_TYPE_BUCKET;

/** Services a peer advertises (64-bit set). */
enum ServiceFlags : uint64_t {
    NODE_NONE = 0,
    NODE_NETWORK = (1 << 0),
    NODE_GETUTXO = (1 << 1),
    NODE_BLOOM = (1 << 2),
    NODE_WITNESS = (1 << 3),
    NODE_COMPACT_FILTERS = (1 << 6),
    NODE_NETWORK_LIMITED = (1 << 10),
    NODE_MWEB_LIGHT_CLIENT = (1 << 23),
    NODE_MWEB = (1 << 24),
};

/** Display name of one service bit (0..63); "UNKNOWN[2^n]" for undefined bits. */
std::string ServiceFlagName(int bit);
/** Display names of the set bits, lowest bit first. */
std::vector<std::string> ServiceBitNames(uint64_t services);

/** The services wanted from an outbound peer with these services. */
ServiceFlags DesirableServices(ServiceFlags services);
/** Records whether initial block download has finished. */
void SetServicesAfterIbd(bool finished);
bool HasAllDesirableServices(ServiceFlags services);
bool MayHaveAddressDatabase(ServiceFlags services);

/** Stream version of the handshake message, whose addresses carry no time. */
static constexpr int HANDSHAKE_SER_VERSION = 209;

/** A gossiped peer address: address, port, last-seen time and services. */
class CAddress : public CService
{
public:
    /** Time until one is read or set. */
    static constexpr uint32_t ADDRESS_TIME_INIT = 100000000;

    uint32_t nTime{ADDRESS_TIME_INIT};
    ServiceFlags nServices{NODE_NONE};

    CAddress() : CService{} {}
    CAddress(CService service, ServiceFlags services) : CService{service}, nServices{services} {}
    CAddress(CService service, ServiceFlags services, uint32_t time) : CService{service}, nTime{time}, nServices{services} {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const int stream_version = s.GetVersion();
        if (s.GetType() & STREAM_TYPE_DISK) s << int32_t(stream_version);
        if ((s.GetType() & STREAM_TYPE_DISK) ||
            (stream_version != HANDSHAKE_SER_VERSION && !(s.GetType() & STREAM_TYPE_HASH))) {
            s << nTime;
        }
        if (stream_version & ADDR_V2_STREAM_FLAG) {
            WriteCompactSize(s, uint64_t(nServices));
        } else {
            s << uint64_t(nServices);
        }
        s << static_cast<const CService&>(*this);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        int governing_version = s.GetVersion();
        if (s.GetType() & STREAM_TYPE_DISK) {
            int32_t stored;
            s >> stored;
            governing_version = stored;
        }
        if ((s.GetType() & STREAM_TYPE_DISK) ||
            (s.GetVersion() != HANDSHAKE_SER_VERSION && !(s.GetType() & STREAM_TYPE_HASH))) {
            s >> nTime;
        }
        uint64_t services;
        if (governing_version & ADDR_V2_STREAM_FLAG) {
            services = ReadCompactSize(s, false);
        } else {
            s >> services;
        }
        nServices = ServiceFlags(services);
        s >> static_cast<CService&>(*this);
    }

    friend bool operator==(const CAddress& a, const CAddress& b)
    {
        return a.nTime == b.nTime && a.nServices == b.nServices &&
               static_cast<const CService&>(a) == static_cast<const CService&>(b);
    }
};

/** Inventory types: base type in the low 29 bits, witness and MWEB flags above. */
static constexpr uint32_t MSG_WITNESS_FLAG = 1u << 30;
static constexpr uint32_t MSG_MWEB_FLAG = 1u << 29;
static constexpr uint32_t MSG_TYPE_MASK = 0xffffffff >> 3;

enum GetDataMsg : uint32_t {
    UNDEFINED = 0,
    MSG_TX = 1,
    MSG_BLOCK = 2,
    MSG_FILTERED_BLOCK = 3,
    MSG_CMPCT_BLOCK = 4,
    MSG_WTX = 5,
    MSG_WITNESS_BLOCK = MSG_BLOCK | MSG_WITNESS_FLAG,
    MSG_WITNESS_TX = MSG_TX | MSG_WITNESS_FLAG,
    MSG_MWEB_BLOCK = MSG_BLOCK | MSG_WITNESS_FLAG | MSG_MWEB_FLAG,
    MSG_MWEB_TX = MSG_TX | MSG_WITNESS_FLAG | MSG_MWEB_FLAG,
    MSG_MWEB_HEADER = 8 | MSG_MWEB_FLAG,
    MSG_MWEB_LEAFSET = 9 | MSG_MWEB_FLAG,
};

/** An inventory entry: what is announced or asked for. */
class CInv
{
public:
    uint32_t type{0};
    uint256 hash;

    CInv() = default;
    CInv(uint32_t type_in, const uint256& hash_in) : type(type_in), hash(hash_in) {}

    SERIALIZE_METHODS(CInv, obj) { READWRITE(obj.type, obj.hash); }

    friend bool operator<(const CInv& a, const CInv& b)
    {
        return a.type < b.type || (a.type == b.type && a.hash < b.hash);
    }

    /** "mweb-", "witness-" and the base name; throws std::out_of_range for an unknown base type. */
    std::string GetCommand() const;
    std::string AsString() const;

    bool IsGenTxMsg() const
    {
        return type == MSG_TX || type == MSG_WTX || (type & ~MSG_MWEB_FLAG) == MSG_WITNESS_TX;
    }
};

/** A transaction id that is either a txid or a witness id. */
class GenTxid
{
    bool m_is_wtxid;
    uint256 m_hash;

public:
    GenTxid(bool is_wtxid, const uint256& hash) : m_is_wtxid(is_wtxid), m_hash(hash) {}
    bool IsWtxid() const { return m_is_wtxid; }
    const uint256& GetHash() const { return m_hash; }
    friend bool operator==(const GenTxid& a, const GenTxid& b) { return a.m_is_wtxid == b.m_is_wtxid && a.m_hash == b.m_hash; }
    friend bool operator<(const GenTxid& a, const GenTxid& b)
    {
        return a.m_is_wtxid < b.m_is_wtxid || (a.m_is_wtxid == b.m_is_wtxid && a.m_hash < b.m_hash);
    }
};

/** The transaction id an inventory entry names; the entry must be a transaction entry. */
// REQUIRES: inv.IsGenTxMsg() (checked in every build).
GenTxid ToGenTxid(const CInv& inv);

#endif // VORN_PROTOCOL_H
