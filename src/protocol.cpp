/*
 * Names the peer-to-peer message types and turns raw header, service and inventory fields into
 * text and yes/no answers. The one piece of changing state is an atomic flag written by
 * SetServicesAfterIbd and read by DesirableServices, so HasAllDesirableServices can answer
 * differently for the same peer before and after initial block download.
 */
#include <protocol.h>

#include <tinyformat.h>
#include <util/check.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace NetMsgType {
const char* VERSION = "version";
const char* VERACK = "verack";
const char* ADDR = "addr";
const char* ADDRV2 = "addrv2";
const char* SENDADDRV2 = "sendaddrv2";
const char* INV = "inv";
const char* GETDATA = "getdata";
const char* MERKLEBLOCK = "merkleblock";
const char* GETBLOCKS = "getblocks";
const char* GETHEADERS = "getheaders";
const char* TX = "tx";
const char* HEADERS = "headers";
const char* BLOCK = "block";
const char* GETADDR = "getaddr";
const char* MEMPOOL = "mempool";
const char* PING = "ping";
const char* PONG = "pong";
const char* NOTFOUND = "notfound";
const char* FILTERLOAD = "filterload";
const char* FILTERADD = "filteradd";
const char* FILTERCLEAR = "filterclear";
const char* SENDHEADERS = "sendheaders";
const char* FEEFILTER = "feefilter";
const char* SENDCMPCT = "sendcmpct";
const char* CMPCTBLOCK = "cmpctblock";
const char* GETBLOCKTXN = "getblocktxn";
const char* BLOCKTXN = "blocktxn";
const char* GETCFILTERS = "getcfilters";
const char* CFILTER = "cfilter";
const char* GETCFHEADERS = "getcfheaders";
const char* CFHEADERS = "cfheaders";
const char* GETCFCHECKPT = "getcfcheckpt";
const char* CFCHECKPT = "cfcheckpt";
const char* WTXIDRELAY = "wtxidrelay";
const char* MWEBHEADER = "mwebheader";
const char* MWEBLEAFSET = "mwebleafset";
const char* GETMWEBUTXOS = "getmwebutxos";
const char* MWEBUTXOS = "mwebutxos";
} // namespace NetMsgType

const char* const OTHER_MESSAGE_TYPE_BUCKET = "*other*";

namespace {

// A new message type needs both a constant above and an entry here, or AllMessageTypes() will not
// list it.
const std::vector<std::string> MESSAGE_TYPE_TABLE{
    NetMsgType::VERSION, NetMsgType::VERACK, NetMsgType::ADDR, NetMsgType::ADDRV2,
    NetMsgType::SENDADDRV2, NetMsgType::INV, NetMsgType::GETDATA, NetMsgType::MERKLEBLOCK,
    NetMsgType::GETBLOCKS, NetMsgType::GETHEADERS, NetMsgType::TX, NetMsgType::HEADERS,
    NetMsgType::BLOCK, NetMsgType::GETADDR, NetMsgType::MEMPOOL, NetMsgType::PING,
    NetMsgType::PONG, NetMsgType::NOTFOUND, NetMsgType::FILTERLOAD, NetMsgType::FILTERADD,
    NetMsgType::FILTERCLEAR, NetMsgType::SENDHEADERS, NetMsgType::FEEFILTER, NetMsgType::SENDCMPCT,
    NetMsgType::CMPCTBLOCK, NetMsgType::GETBLOCKTXN, NetMsgType::BLOCKTXN, NetMsgType::GETCFILTERS,
    NetMsgType::CFILTER, NetMsgType::GETCFHEADERS, NetMsgType::CFHEADERS, NetMsgType::GETCFCHECKPT,
    NetMsgType::CFCHECKPT, NetMsgType::WTXIDRELAY, NetMsgType::MWEBHEADER, NetMsgType::MWEBLEAFSET,
    NetMsgType::GETMWEBUTXOS, NetMsgType::MWEBUTXOS,
};

/** Set once initial block download has finished. */
std::atomic<bool> g_initial_block_download_completed{false};

} // namespace

const std::vector<std::string>& AllMessageTypes() { return MESSAGE_TYPE_TABLE; }

CMessageHeader::CMessageHeader(const MessageStartChars& message_start, const char* command, uint32_t message_size)
    : pchMessageStart(message_start), nMessageSize(message_size)
{
    size_t i = 0;
    // Unused places stay NUL from the member initializer: "version" leaves five, while
    // "getcfheaders" fills all twelve. In that case the loop ends at i == 12 and the assert reads
    // the terminator.
    for (; i < COMMAND_SIZE && command[i] != 0; ++i) pchCommand[i] = command[i];
    Assert(command[i] == 0); // longer than 12 characters
}

std::string CMessageHeader::CommandText() const
{
    // The length is bounded because a 12-character name has no NUL in the field.
    return std::string(pchCommand, pchCommand + strnlen(pchCommand, COMMAND_SIZE));
}

bool CMessageHeader::IsCommandPrintable() const
{
    for (const char* p = pchCommand; p < pchCommand + COMMAND_SIZE; ++p) {
        // "tx" followed by ten NULs passes, while "tx", a NUL and then "a" fails. Twelve NULs pass
        // too, as an empty name.
        if (*p == 0) {
            // Only NUL padding may follow the name.
            for (; p < pchCommand + COMMAND_SIZE; ++p) {
                if (*p != 0) return false;
            }
            return true;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < ' ' || c > 0x7E) return false;
    }
    return true;
}

std::string ServiceFlagName(int bit)
{
    // The 64-bit one is needed for bits above 31, and bit must be 0 to 63 because a larger shift
    // is undefined. Bit 3 gives 8, which is NODE_WITNESS; bit 4 matches no case and gives
    // "UNKNOWN[2^4]".
    switch (uint64_t{1} << bit) {
    case NODE_NETWORK: return "NETWORK";
    case NODE_GETUTXO: return "GETUTXO";
    case NODE_BLOOM: return "BLOOM";
    case NODE_WITNESS: return "WITNESS";
    case NODE_COMPACT_FILTERS: return "COMPACT_FILTERS";
    case NODE_NETWORK_LIMITED: return "NETWORK_LIMITED";
    case NODE_MWEB_LIGHT_CLIENT: return "MWEB_LIGHT_CLIENT";
    case NODE_MWEB: return "MWEB";
    default: return "UNKNOWN[2^" + std::to_string(bit) + "]";
    }
}

std::vector<std::string> ServiceBitNames(uint64_t services)
{
    std::vector<std::string> names;
    for (int bit = 0; bit < 64; ++bit) {
        if (services & (uint64_t{1} << bit)) names.push_back(ServiceFlagName(bit));
    }
    return names;
}

ServiceFlags DesirableServices(ServiceFlags services)
{
    // Once initial block download is done, NODE_NETWORK_LIMITED is enough from a peer that offers
    // it. Before that NODE_NETWORK is wanted, so a peer with just the limited bit falls short.
    if ((services & NODE_NETWORK_LIMITED) && g_initial_block_download_completed) {
        return ServiceFlags(NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_MWEB);
    }
    return ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB);
}

void SetServicesAfterIbd(bool finished) { g_initial_block_download_completed = finished; }

bool HasAllDesirableServices(ServiceFlags services)
{
    // Keeps the wanted bits the peer lacks. A peer with only NODE_NETWORK and NODE_WITNESS leaves
    // NODE_MWEB over, so the result is false.
    return !(DesirableServices(services) & ~services);
}

bool MayHaveAddressDatabase(ServiceFlags services)
{
    return services & (NODE_NETWORK | NODE_NETWORK_LIMITED);
}

std::string CInv::GetCommand() const
{
    std::string cmd;
    if (type & MSG_MWEB_FLAG) cmd.append("mweb-");
    if (type & MSG_WITNESS_FLAG) cmd.append("witness-");
    // The mask clears the top three bits, so the flags affect the prefix but not the case:
    // MSG_MWEB_TX gives "mweb-witness-tx". Base types 8 and 9, used for the MWEB header and
    // leafset, have no case and throw.
    switch (type & MSG_TYPE_MASK) {
    case MSG_TX: return cmd.append(NetMsgType::TX);
    case MSG_BLOCK: return cmd.append(NetMsgType::BLOCK);
    case MSG_FILTERED_BLOCK: return cmd.append(NetMsgType::MERKLEBLOCK);
    case MSG_CMPCT_BLOCK: return cmd.append(NetMsgType::CMPCTBLOCK);
    case MSG_WTX: return cmd.append("wtx");
    default:
        throw std::out_of_range(tfm::format("CInv::GetCommand(): type=%d unknown type", type));
    }
}

std::string CInv::AsString() const
{
    try {
        return tfm::format("%s %s", GetCommand(), hash.ToText());
    } catch (const std::out_of_range&) {
        // Types without a name still get a text instead of an exception: MSG_MWEB_LEAFSET prints
        // as 0x20000009 and the hash.
        return tfm::format("0x%08x %s", type, hash.ToText());
    }
}

GenTxid ToGenTxid(const CInv& inv)
{
    Assert(inv.IsGenTxMsg());
    // Only the exact value MSG_WTX marks a witness id. MSG_WITNESS_TX passes the assert but yields
    // false, so its hash is taken as a txid.
    return GenTxid(inv.type == MSG_WTX, inv.hash);
}
