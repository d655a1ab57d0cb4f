/*
 * Converts private keys, extended keys and destinations to text and back. Keys, key hashes and
 * script hashes travel as a chain prefix plus payload in Base58 with a checksum; witness programs
 * and stealth addresses are regrouped into 5-bit values and written as Bech32 or Bech32m. Encoders
 * and parsers mirror each other, so a change of prefix, length or marker byte on one side needs
 * the same change on the other. Parsers report a bad text through their return value: an invalid
 * key, a default extended key or CNoDestination. The key functions work with the selected chain,
 * while destination parsing can also be given a chain.
 */
#include <key_io.h>

#include <base58.h>
#include <bech32.h>
#include <chainparams.h>
#include <support/cleanse.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <algorithm>
#include <cstring>
#include <variant>

// The decoded payload is the chain prefix, 32 key bytes and, for a compressed key, one more byte
// equal to 1. With a one-byte prefix that makes 33 or 34 bytes, hence the limit of 34.
CKey ParseSecretString(const std::string& str)
{
    CKey key;
    std::vector<unsigned char> data;
    if (DecodeBase58WithChecksum(str, data, 34)) {
        const std::vector<unsigned char>& privkey_prefix = Params().Base58Prefix(CChainParams::SECRET_KEY);
        // The length is tested first, so that neither data.back() nor the prefix comparison can
        // read outside the decoded bytes.
        if ((data.size() == 32 + privkey_prefix.size() ||
             (data.size() == 33 + privkey_prefix.size() && data.back() == 1)) &&
            std::equal(privkey_prefix.begin(), privkey_prefix.end(), data.begin())) {
            const bool compressed = data.size() == 33 + privkey_prefix.size();
            key.Set(data.begin() + privkey_prefix.size(), data.begin() + privkey_prefix.size() + 32, compressed);
        }
    }
    // The decoded bytes hold the secret even when the prefix was refused, so they are wiped on the
    // failure path too; freeing a vector does not clear its memory.
    if (!data.empty()) memory_cleanse(data.data(), data.size());
    return key;
}

std::string EncodeSecret(const CKey& key)
{
    Assert(key.IsValid());
    std::vector<unsigned char> data = Params().Base58Prefix(CChainParams::SECRET_KEY);
    data.insert(data.end(), key.begin(), key.end());
    // ParseSecretString tells compressed keys by this extra byte; without it the key would come
    // back as uncompressed and lead to a different public key encoding.
    if (key.IsCompressed()) data.push_back(1);
    std::string ret = EncodeBase58WithChecksum(data);
    memory_cleanse(data.data(), data.size());
    return ret;
}

CExtPubKey ParseExtPubKeyString(const std::string& str)
{
    // Value-initialized, so that a text which fails a check below returns a defined key and not
    // leftover memory.
    CExtPubKey key{};
    std::vector<unsigned char> data;
    if (DecodeBase58WithChecksum(str, data, 78)) {
        const std::vector<unsigned char>& prefix = Params().Base58Prefix(CChainParams::EXT_PUBLIC_KEY);
        // An exact length is demanded, since the deserializer is handed a bare pointer and cannot
        // tell how many bytes follow it.
        if (data.size() == BIP32_EXTKEY_SIZE + prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin())) {
            key.Deserialize74(data.data() + prefix.size());
        }
    }
    return key;
}

std::string ExtPubKeyToString(const CExtPubKey& key)
{
    std::vector<unsigned char> data = Params().Base58Prefix(CChainParams::EXT_PUBLIC_KEY);
    const size_t size = data.size();
    data.resize(size + BIP32_EXTKEY_SIZE);
    key.Encode(data.data() + size);
    return EncodeBase58WithChecksum(data);
}

CExtKey ParseExtPrivKeyString(const std::string& str)
{
    CExtKey key{};
    std::vector<unsigned char> data;
    if (DecodeBase58WithChecksum(str, data, 78)) {
        const std::vector<unsigned char>& prefix = Params().Base58Prefix(CChainParams::EXT_SECRET_KEY);
        if (data.size() == BIP32_EXTKEY_SIZE + prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin())) {
            key.Deserialize74(data.data() + prefix.size());
        }
    }
    if (!data.empty()) memory_cleanse(data.data(), data.size());
    return key;
}

std::string ExtPrivKeyToString(const CExtKey& key)
{
    std::vector<unsigned char> data = Params().Base58Prefix(CChainParams::EXT_SECRET_KEY);
    const size_t size = data.size();
    // The buffer gets its full size before the key is encoded into it, so it does not move
    // afterwards and the wipe below covers the very bytes Encode wrote.
    data.resize(size + BIP32_EXTKEY_SIZE);
    key.Encode(data.data() + size);
    std::string ret = EncodeBase58WithChecksum(data);
    memory_cleanse(data.data(), data.size());
    return ret;
}

namespace {

/** Regroups bits: 8 to 5 with padding, or 5 to 8 without. */
template <int frombits, int tobits, bool pad, typename I, typename O>
bool ConvertBits(O& out, I it, I end)
{
    // acc collects input bits and the low `bits` of them are still to be written. From 8 to 5
    // bits, the byte 255 gives 255 >> 3 = 31 with 3 bits left, which padding turns into (255 << 2)
    // & 31 = 28. Back from 5 to 8, the values 31 and 28 make acc 1020 with 10 bits, which gives
    // 1020 >> 2 = 255 and leaves two zero bits.
    uint32_t acc = 0;
    int bits = 0;
    constexpr uint32_t maxv = (1 << tobits) - 1;
    // At most tobits - 1 bits are pending when the next group arrives, so frombits + tobits - 1
    // bits are enough; masking drops bits already written and keeps acc from overflowing on long
    // input.
    constexpr uint32_t max_acc = (1 << (frombits + tobits - 1)) - 1;
    while (it != end) {
        acc = ((acc << frombits) | static_cast<uint32_t>(*it)) & max_acc;
        bits += frombits;
        while (bits >= tobits) {
            bits -= tobits;
            out.push_back(static_cast<uint8_t>((acc >> bits) & maxv));
        }
        ++it;
    }
    if (pad) {
        if (bits) out.push_back(static_cast<uint8_t>((acc << (tobits - bits)) & maxv));
    } else if (bits >= frombits || ((acc << (tobits - bits)) & maxv)) {
        // Leftovers as long as an input group mean a superfluous group, and nonzero leftovers
        // would let several texts stand for the same bytes. The output may already hold values
        // here, so a caller must discard it on false.
        return false;
    }
    return true;
}

// The version is placed as a 5-bit value of its own in front of the regrouped program, so it must
// be below 32. For a 20-byte program the reserve is 1 + (160 + 4) / 5 = 33 values.
template <typename I>
std::string EncodeWitness(const CChainParams& params, bech32::Encoding encoding, uint8_t version, I begin, I end)
{
    std::vector<uint8_t> data = {version};
    data.reserve(1 + ((end - begin) * 8 + 4) / 5);
    ConvertBits<8, 5, true>(data, begin, end);
    return bech32::Encode(encoding, params.Bech32HRP(), data);
}

// Visitor for std::visit, with an overload for each kind of destination; an empty string means
// there is no address text. It keeps a reference to the chain parameters, which must outlive it.
class DestinationEncoder
{
    const CChainParams& m_params;

public:
    explicit DestinationEncoder(const CChainParams& params) : m_params(params) {}

    std::string operator()(const CNoDestination&) const { return {}; }

    std::string operator()(const PKHash& id) const
    {
        std::vector<unsigned char> data = m_params.Base58Prefix(CChainParams::KEY_HASH_ADDRESS);
        data.insert(data.end(), id.begin(), id.end());
        return EncodeBase58WithChecksum(data);
    }

    std::string operator()(const ScriptHash& id) const
    {
        // Scripts are written with the second script prefix, though DecodeDestination accepts
        // both. Where the two differ, an address read with the first one is therefore written back
        // as a different text.
        std::vector<unsigned char> data = m_params.Base58Prefix(CChainParams::SCRIPT_HASH_ADDRESS_2);
        data.insert(data.end(), id.begin(), id.end());
        return EncodeBase58WithChecksum(data);
    }

    std::string operator()(const WitnessV0KeyHash& id) const
    {
        return EncodeWitness(m_params, bech32::Encoding::BECH32, 0, id.begin(), id.end());
    }

    std::string operator()(const WitnessV0ScriptHash& id) const
    {
        return EncodeWitness(m_params, bech32::Encoding::BECH32, 0, id.begin(), id.end());
    }

    std::string operator()(const WitnessUnknown& id) const
    {
        // These are the bounds DecodeDestination applies to later versions, so no text is produced
        // that it would refuse.
        if (id.version < 1 || id.version > 16 || id.length < 2 || id.length > 40) return {};
        return EncodeWitness(m_params, bech32::Encoding::BECH32M, static_cast<uint8_t>(id.version), id.program, id.program + id.length);
    }

    std::string operator()(const StealthAddress& id) const
    {
        const std::vector<uint8_t> bytes = id.Serialized();
        std::vector<uint8_t> data = {0};
        data.reserve(1 + (bytes.size() * 8 + 4) / 5);
        ConvertBits<8, 5, true>(data, bytes.begin(), bytes.end());
        return bech32::Encode(bech32::Encoding::BECH32, m_params.MWEB_HRP(), data);
    }
};

// The length must match exactly before the bytes are compared, which keeps std::equal inside data.
bool HasPrefix(const std::vector<unsigned char>& data, const std::vector<unsigned char>& prefix, size_t body)
{
    return data.size() == prefix.size() + body && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The formats are tried in turn: Base58, witness address, stealth address. A text that does not
// fit one moves on to the next, but one with the chain's witness prefix and a wrong version,
// checksum kind or program length is refused at once.
CTxDestination DecodeDestination(const std::string& str, const CChainParams& params)
{
    std::vector<unsigned char> data;
    // 21 bytes are a one-byte prefix and a 20-byte hash.
    if (DecodeBase58WithChecksum(str, data, 21)) {
        const std::vector<unsigned char>& pubkey_prefix = params.Base58Prefix(CChainParams::KEY_HASH_ADDRESS);
        if (HasPrefix(data, pubkey_prefix, 20)) {
            uint160 hash;
            std::copy(data.begin() + pubkey_prefix.size(), data.end(), hash.begin());
            return PKHash(hash);
        }
        for (const auto kind : {CChainParams::SCRIPT_HASH_ADDRESS, CChainParams::SCRIPT_HASH_ADDRESS_2}) {
            const std::vector<unsigned char>& script_prefix = params.Base58Prefix(kind);
            if (HasPrefix(data, script_prefix, 20)) {
                uint160 hash;
                std::copy(data.begin() + script_prefix.size(), data.end(), hash.begin());
                return ScriptHash(hash);
            }
        }
    }

    const bech32::DecodedString dec = bech32::DecodeString(str);
    // The human-readable part ties the address to its chain. The test for empty data must stay
    // ahead of the read of data[0].
    if ((dec.encoding == bech32::Encoding::BECH32 || dec.encoding == bech32::Encoding::BECH32M) &&
        !dec.data.empty() && dec.hrp == params.Bech32HRP()) {
        const int version = dec.data[0];
        // Version 0 goes with Bech32 and later versions with Bech32m; a text that mixes them is
        // refused even though its checksum holds.
        if (version == 0 && dec.encoding != bech32::Encoding::BECH32) return CNoDestination();
        if (version != 0 && dec.encoding != bech32::Encoding::BECH32M) return CNoDestination();
        std::vector<unsigned char> program;
        program.reserve(((dec.data.size() - 1) * 5) / 8);
        if (ConvertBits<5, 8, false>(program, dec.data.begin() + 1, dec.data.end())) {
            if (version == 0) {
                if (program.size() == WitnessV0KeyHash::size()) {
                    WitnessV0KeyHash keyid;
                    std::copy(program.begin(), program.end(), keyid.begin());
                    return keyid;
                }
                if (program.size() == WitnessV0ScriptHash::size()) {
                    WitnessV0ScriptHash scriptid;
                    std::copy(program.begin(), program.end(), scriptid.begin());
                    return scriptid;
                }
                // A version 0 program is a key hash or a script hash, told apart by length alone;
                // other lengths are not passed on as an unknown witness.
                return CNoDestination();
            }
            // A 5-bit value can reach 31, so versions 17 to 31 have to be excluded here. The
            // length bound also limits the copy into unk.program.
            if (version > 16 || program.size() < 2 || program.size() > 40) return CNoDestination();
            WitnessUnknown unk;
            unk.version = version;
            unk.length = program.size();
            std::copy(program.begin(), program.end(), unk.program);
            return unk;
        }
    }

    const bech32::DecodedString mweb = bech32::DecodeString(str, true);
    if (mweb.encoding == bech32::Encoding::BECH32 && mweb.hrp == params.MWEB_HRP() && !mweb.data.empty()) {
        std::vector<unsigned char> bytes;
        bytes.reserve(((mweb.data.size() - 1) * 5) / 8);
        // The exact size makes the split below valid: the first half is the scan key, the second
        // the spend key.
        if (ConvertBits<5, 8, false>(bytes, mweb.data.begin() + 1, mweb.data.end()) &&
            bytes.size() == 2 * PublicKey::SIZE) {
            const std::vector<uint8_t> scan(bytes.begin(), bytes.begin() + PublicKey::SIZE);
            const std::vector<uint8_t> spend(bytes.begin() + PublicKey::SIZE, bytes.end());
            return StealthAddress(PublicKey(scan), PublicKey(spend));
        }
    }
    return CNoDestination();
}

} // namespace

std::string DestinationToString(const CTxDestination& dest)
{
    return std::visit(DestinationEncoder(Params()), dest);
}

CTxDestination StringToDestination(const std::string& str, const CChainParams& params)
{
    return DecodeDestination(str, params);
}

CTxDestination StringToDestination(const std::string& str)
{
    return DecodeDestination(str, Params());
}

bool AddressStringIsValid(const std::string& str, const CChainParams& params)
{
    // Validity is decided by a full parse, so this cannot disagree with StringToDestination about
    // what counts as an address.
    return IsValidDestination(StringToDestination(str, params));
}

bool AddressStringIsValid(const std::string& str)
{
    return AddressStringIsValid(str, Params());
}

std::string DestinationAddrToString(const DestinationAddr& addr)
{
    CTxDestination dest;
    if (addr.ToDestination(dest)) return DestinationToString(dest);
    const CScript& script = addr.GetScript();
    return BytesToHex(Span<const unsigned char>(script.data(), script.size()));
}
