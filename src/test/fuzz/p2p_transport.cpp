// The version-1 transport of a peer connection: bytes fed to a node in
// arbitrary chunks. What comes out is compared with a plain model of the
// framing (start bytes, a 12-byte type, a length of at most
// MAX_PROTOCOL_MESSAGE_LENGTH, a 4-byte checksum; a bad checksum or type
// drops the message, bad start bytes or length end the connection), and
// well-framed messages written by the node's own serializer must come out
// intact.
#include <test/fuzz/fuzz.h>

#include <chainparams.h>
#include <crypto/common.h>
#include <hash.h>
#include <net.h>
#include <protocol.h>
#include <version.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct ModelMessage {
    std::string type;
    std::vector<unsigned char> payload;
};

/** The framing rules written out plainly. */
class FramingModel
{
public:
    explicit FramingModel(const CMessageHeader::MessageStartChars& start) : m_start(start) {}

    /** Reads the bytes; false once the connection must end. Kept messages are appended. */
    bool Feed(Span<const unsigned char> bytes, std::vector<ModelMessage>& out)
    {
        for (const unsigned char b : bytes) {
            if (m_failed) return false;
            if (m_header.size() < CMessageHeader::HEADER_SIZE) {
                m_header.push_back(b);
                if (m_header.size() == CMessageHeader::HEADER_SIZE) {
                    if (std::memcmp(m_header.data(), m_start.data(), m_start.size()) != 0 ||
                        Length() > MAX_PROTOCOL_MESSAGE_LENGTH) {
                        m_failed = true;
                        return false;
                    }
                    if (Length() == 0) Finish(out);
                }
                continue;
            }
            m_payload.push_back(b);
            if (m_payload.size() == Length()) Finish(out);
        }
        return !m_failed;
    }

private:
    uint32_t Length() const { return ReadLE32(m_header.data() + CMessageHeader::MESSAGE_SIZE_OFFSET); }

    void Finish(std::vector<ModelMessage>& out)
    {
        const unsigned char* type = m_header.data() + CMessageHeader::MESSAGE_START_SIZE;
        bool printable = true;
        size_t len = 0;
        while (len < CMessageHeader::COMMAND_SIZE && type[len] != 0) {
            if (type[len] < ' ' || type[len] > 0x7e) printable = false;
            ++len;
        }
        for (size_t i = len; i < CMessageHeader::COMMAND_SIZE; ++i) {
            if (type[i] != 0) printable = false;
        }
        const uint256 hash = Hash(m_payload);
        const bool checksum_ok = std::memcmp(hash.begin(), m_header.data() + CMessageHeader::CHECKSUM_OFFSET,
                                             CMessageHeader::CHECKSUM_SIZE) == 0;
        if (printable && checksum_ok) {
            out.push_back(ModelMessage{std::string(reinterpret_cast<const char*>(type), len), m_payload});
        }
        m_header.clear();
        m_payload.clear();
    }

    const CMessageHeader::MessageStartChars m_start;
    std::vector<unsigned char> m_header;
    std::vector<unsigned char> m_payload;
    bool m_failed{false};
};

/** A message with a valid frame, written the way the node writes its own. */
std::vector<unsigned char> Frame(const std::string& type, const std::vector<unsigned char>& payload)
{
    CSerializedMessage msg{type, payload};
    std::vector<unsigned char> bytes;
    V1TransportSerializer().BuildHeader(msg, bytes);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::string ConsumeType(FuzzedDataProvider& provider)
{
    const std::vector<std::string>& known = AllMessageTypes();
    if (provider.ConsumeBool()) return known[provider.ConsumeIntegralInRange<size_t>(0, known.size() - 1)];
    // Any printable name of at most 12 characters, the empty name included.
    std::string name = provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<size_t>(0, CMessageHeader::COMMAND_SIZE));
    for (char& c : name) c = char(' ' + (static_cast<unsigned char>(c) % 95));
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const CMessageHeader::MessageStartChars& start = Params().MessageStart();
    const bool well_framed = provider.ConsumeBool();
    // Chunk sizes: 1 to max_chunk bytes, drawn from a generator seeded by the input.
    const uint32_t max_chunk = provider.ConsumeIntegralInRange<uint32_t>(1, 1 << 12);
    uint64_t chunk_state = provider.ConsumeIntegral<uint64_t>() | 1;
    const auto next_chunk = [&] {
        chunk_state ^= chunk_state << 13;
        chunk_state ^= chunk_state >> 7;
        chunk_state ^= chunk_state << 17;
        return size_t(1 + chunk_state % max_chunk);
    };

    std::vector<unsigned char> stream;
    std::vector<ModelMessage> sent;
    if (well_framed) {
        while (provider.remaining_bytes() > 0 && sent.size() < 64) {
            ModelMessage msg;
            msg.type = ConsumeType(provider);
            msg.payload = provider.ConsumeBytes<unsigned char>(provider.ConsumeIntegralInRange<size_t>(0, 2000));
            const std::vector<unsigned char> bytes = Frame(msg.type, msg.payload);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            sent.push_back(std::move(msg));
        }
    } else {
        // Raw bytes behind the start bytes of the network (or not, at random).
        if (provider.ConsumeBool()) stream.assign(start.begin(), start.end());
        const std::vector<unsigned char> rest = provider.ConsumeBytes<unsigned char>(provider.ConsumeIntegralInRange<size_t>(0, 1 << 16));
        stream.insert(stream.end(), rest.begin(), rest.end());
    }

    // A block-relay-only node: the transport is the same and the node has no relay filters to set up.
    CNode node(0, NODE_NONE, 0, INVALID_SOCKET, CAddress(), 0, 0, CAddress(), "", ConnectionType::BLOCK_RELAY, false);
    FramingModel model(start);
    std::vector<ModelMessage> expected;
    std::vector<CNetMessage> received;
    bool open = true;
    size_t pos = 0;
    while (pos < stream.size() && open) {
        const size_t chunk = std::min<size_t>(stream.size() - pos, next_chunk());
        const Span<const unsigned char> piece(stream.data() + pos, chunk);
        pos += chunk;
        bool complete = false;
        open = node.ReceiveMsgBytes(reinterpret_cast<const char*>(piece.data()), static_cast<unsigned int>(chunk), complete);
        const bool model_open = model.Feed(piece, expected);
        FUZZ_ASSERT(open == model_open);
        FUZZ_ASSERT(complete == !node.vRecvPending.empty());
        for (CNetMessage& msg : node.vRecvPending) received.push_back(std::move(msg));
        node.vRecvPending.clear();
    }

    FUZZ_ASSERT(received.size() == expected.size());
    for (size_t i = 0; i < received.size(); ++i) {
        CNetMessage& msg = received[i];
        FUZZ_ASSERT(msg.m_message_type == expected[i].type);
        FUZZ_ASSERT(msg.m_payload_size == expected[i].payload.size());
        FUZZ_ASSERT(msg.m_wire_size == msg.m_payload_size + CMessageHeader::HEADER_SIZE);
        FUZZ_ASSERT(msg.m_payload.size() == expected[i].payload.size());
        FUZZ_ASSERT(std::equal(expected[i].payload.begin(), expected[i].payload.end(), MakeUCharSpan(msg.m_payload).begin()));
    }
    if (well_framed) {
        // Every frame the node writes is read back whole, in order.
        FUZZ_ASSERT(open);
        FUZZ_ASSERT(received.size() == sent.size());
        for (size_t i = 0; i < sent.size(); ++i) FUZZ_ASSERT(received[i].m_message_type == sent[i].type);
    }
    return 0;
}
