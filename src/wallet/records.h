// Stored forms of the small wallet values: key metadata, the HD chain, key
// pool entries, master keys, wallet descriptors, and the wallet flag bits.
// The owners of their behaviour (key managers, the wallet) build on these.
#ifndef VORN_WALLET_RECORDS_H
#define VORN_WALLET_RECORDS_H

#include <mw/models/crypto/SecretKey.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <serialize.h>

#include <cstdint>
#include <ios>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wallet {

/** Optional value: presence byte 1 then the value, or 0; a reader takes any byte but 1 as absent. */
template <typename Stream, typename T>
void WriteOptionalField(Stream& s, const std::optional<T>& value)
{
    ::Serialize(s, uint8_t{value ? uint8_t{1} : uint8_t{0}});
    if (value) ::Serialize(s, *value);
}

template <typename Stream, typename T>
void ReadOptionalField(Stream& s, std::optional<T>& value)
{
    uint8_t present;
    ::Unserialize(s, present);
    value.reset();
    if (present == 1) {
        T v;
        ::Unserialize(s, v);
        value = std::move(v);
    }
}

/** What the wallet knows about one key or watched script ("keymeta", "watchmeta"). */
class CKeyMetadata
{
public:
    static const int VERSION_BASIC = 1;
    static const int VERSION_WITH_HDDATA = 10;
    static const int VERSION_WITH_KEY_ORIGIN = 12;
    static const int VERSION_WITH_MWEB_INDEX = 14;
    static const int CURRENT_VERSION = VERSION_WITH_MWEB_INDEX;

    int32_t nVersion{CURRENT_VERSION};
    int64_t nCreated{0};
    std::string hdKeypath;
    CKeyID seed_id;
    KeyOriginInfo origin;
    bool fHasOrigin{false};
    std::optional<uint32_t> mweb_index;

    CKeyMetadata() = default;
    explicit CKeyMetadata(int64_t created) : nCreated(created) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, nVersion);
        ::Serialize(s, nCreated);
        if (nVersion >= VERSION_WITH_HDDATA) {
            ::Serialize(s, hdKeypath);
            ::Serialize(s, seed_id);
        }
        if (nVersion >= VERSION_WITH_KEY_ORIGIN) {
            s.write(reinterpret_cast<const char*>(origin.fingerprint), 4);
            ::Serialize(s, origin.path);
            ::Serialize(s, fHasOrigin);
        }
        if (nVersion >= VERSION_WITH_MWEB_INDEX) WriteOptionalField(s, mweb_index);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        *this = CKeyMetadata{};
        ::Unserialize(s, nVersion);
        ::Unserialize(s, nCreated);
        if (nVersion >= VERSION_WITH_HDDATA) {
            ::Unserialize(s, hdKeypath);
            ::Unserialize(s, seed_id);
        }
        if (nVersion >= VERSION_WITH_KEY_ORIGIN) {
            s.read(reinterpret_cast<char*>(origin.fingerprint), 4);
            ::Unserialize(s, origin.path);
            ::Unserialize(s, fHasOrigin);
        }
        if (nVersion >= VERSION_WITH_MWEB_INDEX) ReadOptionalField(s, mweb_index);
    }
};

/** One HD chain ("hdchain"). */
class CHDChain
{
public:
    static constexpr int VERSION_HD_BASE = 1;
    static constexpr int VERSION_HD_CHAIN_SPLIT = 2;
    static constexpr int VERSION_HD_MWEB = 3;
    static constexpr int VERSION_HD_MWEB_SCAN_SECRET = 4;
    static constexpr int CURRENT_VERSION = VERSION_HD_MWEB_SCAN_SECRET;

    uint32_t nExternalCounter{0};
    uint32_t nInternalCounter{0};
    uint32_t nMwebCounter{0};
    CKeyID seed_id;
    std::optional<SecretKey> mweb_scan_secret;
    int32_t nVersion{CURRENT_VERSION};

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, nVersion);
        ::Serialize(s, nExternalCounter);
        ::Serialize(s, seed_id);
        if (nVersion >= VERSION_HD_CHAIN_SPLIT) ::Serialize(s, nInternalCounter);
        if (nVersion >= VERSION_HD_MWEB) ::Serialize(s, nMwebCounter);
        if (nVersion >= VERSION_HD_MWEB_SCAN_SECRET) WriteOptionalField(s, mweb_scan_secret);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        *this = CHDChain{};
        ::Unserialize(s, nVersion);
        ::Unserialize(s, nExternalCounter);
        ::Unserialize(s, seed_id);
        if (nVersion >= VERSION_HD_CHAIN_SPLIT) ::Unserialize(s, nInternalCounter);
        if (nVersion >= VERSION_HD_MWEB) ::Unserialize(s, nMwebCounter);
        if (nVersion >= VERSION_HD_MWEB_SCAN_SECRET) ReadOptionalField(s, mweb_scan_secret);
    }
};

/** One key pool entry ("pool"). */
class CKeyPool
{
public:
    int64_t nCreated{0};
    CPubKey vchPubKey;
    bool fChange{false};
    bool fPreSplit{false};
    bool fMweb{false};

    CKeyPool() = default;
    CKeyPool(int64_t created, const CPubKey& pub, bool change, bool mweb = false)
        : nCreated(created), vchPubKey(pub), fChange(change), fMweb(mweb) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (!(s.GetType() & STREAM_TYPE_HASH)) {
            const int32_t version = s.GetVersion();
            ::Serialize(s, version);
        }
        ::Serialize(s, nCreated);
        ::Serialize(s, vchPubKey);
        ::Serialize(s, fChange);
        ::Serialize(s, fPreSplit);
        ::Serialize(s, fMweb);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        *this = CKeyPool{};
        if (!(s.GetType() & STREAM_TYPE_HASH)) {
            int32_t version;
            ::Unserialize(s, version);
        }
        ::Unserialize(s, nCreated);
        ::Unserialize(s, vchPubKey);
        // Each flag is optional: a value that ends before it reads false.
        if (s.size() == 0) return;
        ::Unserialize(s, fChange);
        if (s.size() == 0) return;
        ::Unserialize(s, fPreSplit);
        if (s.size() == 0) return;
        ::Unserialize(s, fMweb);
    }
};

/** The wallet's master key encrypted under a passphrase-derived key ("mkey"). */
class CMasterKey
{
public:
    std::vector<unsigned char> vchEncryptedKey;
    std::vector<unsigned char> vchKeySalt;
    uint32_t nDeriveMethod{0};
    uint32_t nDeriveIterations{25000};
    std::vector<unsigned char> vchExtraParams;

    SERIALIZE_METHODS(CMasterKey, obj)
    {
        READWRITE(obj.vchEncryptedKey, obj.vchKeySalt, obj.nDeriveMethod, obj.nDeriveIterations, obj.vchExtraParams);
    }
};

/** The stored description of a descriptor key manager ("walletdescriptor"). */
class WalletDescriptor
{
public:
    std::shared_ptr<Descriptor> descriptor;
    uint64_t created_at{0};
    int32_t range_begin{0};
    int32_t range_end{0};
    int32_t next_index{0};
    DescriptorCache xpub_cache; //!< not part of this record
    //! The scan secret of an mweb() descriptor's stealth addresses, which its text cannot carry.
    std::optional<SecretKey> mweb_scan_secret;

    WalletDescriptor() = default;
    WalletDescriptor(std::shared_ptr<Descriptor> desc, uint64_t created, int32_t begin, int32_t end, int32_t next)
        : descriptor(std::move(desc)), created_at(created), range_begin(begin), range_end(end), next_index(next) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, descriptor ? descriptor->ToDescriptorString() : std::string{});
        ::Serialize(s, created_at);
        ::Serialize(s, next_index);
        ::Serialize(s, range_begin);
        ::Serialize(s, range_end);
        // Trailing and only when set, so a record without it keeps the older layout.
        if (mweb_scan_secret) WriteOptionalField(s, mweb_scan_secret);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        std::string text;
        ::Unserialize(s, text);
        ::Unserialize(s, created_at);
        ::Unserialize(s, next_index);
        ::Unserialize(s, range_begin);
        ::Unserialize(s, range_end);
        mweb_scan_secret.reset();
        if (s.size() != 0) ReadOptionalField(s, mweb_scan_secret);
        // Derivation indexes are unhardened: a negative one or an inverted window is damage.
        if (range_begin < 0 || range_end < range_begin || next_index < 0) {
            throw std::ios_base::failure("Invalid descriptor: range out of bounds");
        }
        DeserializeDescriptor(text);
        // Addresses are handed out inside the window only: an index past it would make the next top-up derive up to it.
        if (descriptor->IsRanged() && next_index > range_end) {
            throw std::ios_base::failure("Invalid descriptor: next index past the range");
        }
    }

private:
    /**
     * Parses text with its checksum required and gives an mweb() descriptor
     * its scan secret; throws std::ios_base::failure "Invalid descriptor: ..."
     * for a text that does not parse or a scan secret that does not fit it.
     */
    void DeserializeDescriptor(const std::string& text);
};

/** Wallet flag bits ("flags"). */
enum WalletFlags : uint64_t {
    WALLET_FLAG_AVOID_REUSE = (1ULL << 0),
    WALLET_FLAG_KEY_ORIGIN_METADATA = (1ULL << 1),
    WALLET_FLAG_DISABLE_PRIVATE_KEYS = (1ULL << 32),
    WALLET_FLAG_BLANK_WALLET = (1ULL << 33),
    WALLET_FLAG_DESCRIPTORS = (1ULL << 34),
};

static constexpr uint64_t KNOWN_WALLET_FLAGS = WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_KEY_ORIGIN_METADATA |
                                               WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET |
                                               WALLET_FLAG_DESCRIPTORS;

/** Bits 35 to 63: a wallet whose flags hold any of them must not load. */
static constexpr uint64_t NON_TOLERABLE_WALLET_FLAGS = ~((1ULL << 35) - 1);

/** Flag names as commands and messages show them. */
extern const std::map<std::string, WalletFlags> WALLET_FLAG_NAMES;

/** True when the stored flag word may be loaded (bits 35 to 63 clear); unknown lower bits are kept. */
bool AreWalletFlagsTolerable(uint64_t flags);

} // namespace wallet

#endif // VORN_WALLET_RECORDS_H
