// The version-1 message transport: header parsing, payload assembly and
// checksum checks for received bytes, and the header of a message to send.
#include <net.h>

#include <addrdb.h>
#include <banman.h>
#include <chainparams.h>
#include <crypto/common.h>
#include <logging.h>
#include <node/ui_interface.h>
#include <scheduler.h>
#include <timedata.h>
#include <util/check.h>
#include <util/logthrottle.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/thread.h>
#include <util/time.h>
#include <version.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>

#ifdef WIN32
#include <compat/win32/net.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// ===== version-1 transport =====

V1TransportDeserializer::V1TransportDeserializer(const CChainParams& params, NodeId peer_id, int stream_type,
                                                 int stream_version)
    : m_params(params), m_peer_id(peer_id), m_header_buffer(stream_type, stream_version),
      m_payload(stream_type, stream_version)
{
    // The reset also does the first setup: ParseHeader copies into m_header_buffer in place and
    // needs it at its full size from the start.
    ResetForNextMessage();
}

void V1TransportDeserializer::ResetForNextMessage()
{
    // A fresh stream gives back the memory of a dropped or abandoned payload.
    m_payload = CDataStream(m_header_buffer.GetType(), m_header_buffer.GetVersion());
    m_payload_capacity = 0;
    m_header_buffer.clear();
    m_header_buffer.resize(CMessageHeader::HEADER_SIZE);
    m_reading_payload = false;
    m_header_bytes = 0;
    m_payload_bytes = 0;
    // A null hash marks the digest as not yet computed; GetMessageHash depends on that.
    m_payload_hash.SetNull();
    m_payload_hasher.Reset();
}

// Collects header bytes across calls and returns how many it used, or -1 for a header that can't
// be accepted. If 10 bytes of a 24-byte header are present and 100 arrive, it takes 14 and returns
// 14; the caller feeds the other 86 again, now as payload.
int V1TransportDeserializer::ParseHeader(const char* data, unsigned int count)
{
    const uint32_t copied = std::min<uint32_t>(CMessageHeader::HEADER_SIZE - m_header_bytes, count);
    std::memcpy(&m_header_buffer[m_header_bytes], data, copied);
    m_header_bytes += copied;
    if (m_header_bytes < CMessageHeader::HEADER_SIZE) return static_cast<int>(copied);

    m_header_buffer >> m_header;
    if (m_header.pchMessageStart != m_params.MessageStart()) {
        LogCategoryFormatted(RADuz::NET, "HEADER ERROR - MESSAGESTART (%s, %u bytes), received %s, peer=%d\n",
                             FilterSafeChars(m_header.CommandText()), m_header.nMessageSize,
                             BytesToHex(m_header.pchMessageStart), m_peer_id);
        return -1;
    }
    // Checked before a payload byte is stored, so the announced length is bounded by the time
    // CopyPayload relies on it.
    if (m_header.nMessageSize > MAX_PROTOCOL_MESSAGE_LENGTH) {
        LogCategoryFormatted(RADuz::NET, "HEADER ERROR - SIZE (%s, %u bytes), peer=%d\n",
                             FilterSafeChars(m_header.CommandText()), m_header.nMessageSize, m_peer_id);
        return -1;
    }
    m_reading_payload = true;
    return static_cast<int>(copied);
}

int V1TransportDeserializer::CopyPayload(const char* data, unsigned int count)
{
    // Bytes past the announced length belong to the next message and are left to the caller
    // through the return value.
    const uint32_t n = std::min<uint32_t>(m_header.nMessageSize - m_payload_bytes, count);
    // Memory follows the bytes received, not the length a peer claims. With a growth step of 1000
    // and 5000 bytes announced, a first chunk of 600 reserves 1600; near the end the reservation
    // stops at 5000.
    if (m_payload_capacity < size_t{m_payload_bytes} + n) {
        // Grow by at most one step ahead of the data and never past the announced length.
        m_payload_capacity = std::min<size_t>(m_header.nMessageSize, size_t{m_payload_bytes} + n + PAYLOAD_GROWTH_STEP);
        m_payload.reserve(m_payload_capacity);
    }
    // Hashing each piece as it arrives spares a second pass over the finished payload.
    m_payload_hasher.Write(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(data), n));
    m_payload.write(data, n);
    m_payload_bytes += n;
    return static_cast<int>(n);
}

// Routes the bytes to the header or the payload stage and returns the number consumed, which can
// be less than count, so callers have to loop. An error discards the partial message.
int V1TransportDeserializer::Feed(const char* data, unsigned int count)
{
    const int ret = m_reading_payload ? CopyPayload(data, count) : ParseHeader(data, count);
    if (ret < 0) {
        ResetForNextMessage();
        return -1;
    }
    return ret;
}

// Valid just for a complete message. The hasher is finalized on the first call and the result
// kept, so further calls return the same digest without finalizing again.
const uint256& V1TransportDeserializer::GetMessageHash()
{
    Assert(Complete());
    if (m_payload_hash.IsNull()) m_payload_hasher.Finalize(m_payload_hash);
    return m_payload_hash;
}

// Hands out the finished message and readies the object for the next one. A bad checksum or
// command name yields nullopt and sets dropped_wire_size, which is otherwise left untouched.
// Unlike a bad header in ParseHeader, this costs one message and not the stream position.
std::optional<CNetMessage> V1TransportDeserializer::TakeMessage(int64_t receive_time_micros,
                                                                uint32_t& dropped_wire_size)
{
    // This refers to m_payload_hash, which the reset clears, so every use of it has to come before
    // ResetForNextMessage. Moving the payload out does no harm, as the digest comes from the
    // hasher.
    const uint256& hash = GetMessageHash();
    CNetMessage msg(std::move(m_payload));
    msg.m_message_type = m_header.CommandText();
    msg.m_receive_time = receive_time_micros;
    msg.m_payload_size = m_header.nMessageSize;
    msg.m_wire_size = m_header.nMessageSize + CMessageHeader::HEADER_SIZE;
    MixEventIntoRng(ReadLE32(hash.begin()));

    bool keep = true;
    if (std::memcmp(hash.begin(), m_header.pchChecksum, CMessageHeader::CHECKSUM_SIZE) != 0) {
        LogCategoryFormatted(RADuz::NET, "CHECKSUM ERROR (%s, %u bytes), expected %s was %s, peer=%d\n",
                             FilterSafeChars(msg.m_message_type), msg.m_payload_size,
                             BytesToHex(Span<const uint8_t>(hash.begin(), CMessageHeader::CHECKSUM_SIZE)),
                             BytesToHex(Span<const uint8_t>(m_header.pchChecksum, CMessageHeader::CHECKSUM_SIZE)),
                             m_peer_id);
        keep = false;
    } else if (!m_header.IsCommandPrintable()) {
        LogCategoryFormatted(RADuz::NET, "HEADER ERROR - COMMAND (%s, %u bytes), peer=%d\n",
                             FilterSafeChars(msg.m_message_type), msg.m_payload_size, m_peer_id);
        keep = false;
    }
    if (!keep) dropped_wire_size = msg.m_wire_size;
    ResetForNextMessage();
    if (!keep) return std::nullopt;
    return msg;
}

// Writes the fixed-size header for msg. The checksum is the first CHECKSUM_SIZE bytes of the
// double SHA-256 of the payload, the value TakeMessage compares on the receiving side; an empty
// payload is hashed too.
void V1TransportSerializer::BuildHeader(const CSerializedMessage& msg, std::vector<unsigned char>& header)
{
    uint256 hash;
    CHash256().Write(Span<const unsigned char>(msg.m_payload.data(), msg.m_payload.size())).Finalize(hash);
    CMessageHeader hdr(Params().MessageStart(), msg.m_message_type.c_str(), static_cast<uint32_t>(msg.m_payload.size()));
    std::memcpy(hdr.pchChecksum, hash.begin(), CMessageHeader::CHECKSUM_SIZE);

    header.resize(CMessageHeader::HEADER_SIZE);
    unsigned char* p = header.data();
    std::memcpy(p, hdr.pchMessageStart.data(), CMessageHeader::MESSAGE_START_SIZE);
    std::memcpy(p + CMessageHeader::MESSAGE_START_SIZE, hdr.pchCommand, CMessageHeader::COMMAND_SIZE);
    // The fields are placed one by one and the size is written as little-endian, so the result
    // does not depend on struct padding or host byte order.
    WriteLE32(p + CMessageHeader::MESSAGE_SIZE_OFFSET, hdr.nMessageSize);
    std::memcpy(p + CMessageHeader::CHECKSUM_OFFSET, hdr.pchChecksum, CMessageHeader::CHECKSUM_SIZE);
}
