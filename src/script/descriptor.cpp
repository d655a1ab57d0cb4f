/*
 * Parses output descriptors from text, checks their checksum, expands them to destinations and
 * works out a descriptor from an existing output. Parsing strips the checksum, then descends
 * recursively through the functions and builds a tree of DescriptorImpl nodes whose leaves hold
 * PubkeyProvider objects. Private keys met in the text go to the caller's FlatSigningProvider,
 * while the tree itself keeps public keys. Expansion runs from the inside out: a node derives its
 * keys for a position, takes the scripts of its inner node and wraps them. Keys can be derived
 * from a signing provider, or from a DescriptorCache filled by an earlier expansion, which then
 * needs no private keys.
 */
#include <script/descriptor.h>

#include <key_io.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/exceptions/CryptoException.h>
#include <script/standard.h>
#include <crypto/ripemd160.h>
#include <tinyformat.h>
#include <util/bip32.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/check.h>

#include <array>
#include <string>

// Descriptor cache

void DescriptorCache::StoreParentXpub(uint32_t key_index, const CExtPubKey& xpub)
{
    // A second store under the same key index replaces the first. One parent per key expression is
    // enough, because the parent does not depend on the position.
    m_parents[key_index] = xpub;
}

bool DescriptorCache::LookupParentXpub(uint32_t key_index, CExtPubKey& xpub) const
{
    // Both lookups use find rather than the index operator, which would insert an empty entry and
    // is not available on a const map. On a miss xpub keeps the caller's value.
    const auto it = m_parents.find(key_index);
    if (it == m_parents.end()) return false;
    xpub = it->second;
    return true;
}

void DescriptorCache::StoreDerivedXpub(uint32_t key_index, uint32_t pos, const CExtPubKey& xpub)
{
    // The outer index creates the position map for a key on its first store.
    m_derived[key_index][pos] = xpub;
}

bool DescriptorCache::LookupDerivedXpub(uint32_t key_index, uint32_t pos, CExtPubKey& xpub) const
{
    const auto key_it = m_derived.find(key_index);
    if (key_it == m_derived.end()) return false;
    const auto pos_it = key_it->second.find(pos);
    if (pos_it == key_it->second.end()) return false;
    xpub = pos_it->second;
    return true;
}

ExtPubKeyMap DescriptorCache::ParentXpubs() const
{
    // Returned by value, so the caller gets a snapshot that later stores do not change.
    return m_parents;
}

std::unordered_map<uint32_t, ExtPubKeyMap> DescriptorCache::DerivedXpubs() const
{
    return m_derived;
}

// Checksum

namespace {

// The 95 characters that may appear in a descriptor; a character's position
// gives its symbol (low 5 bits) and group (high bits).
const std::string& InputCharset()
{
    static const std::string charset =
        "0123456789()[],'/*abcdefgh@:$%{}"
        "IJKLMNOPQRSTUVWXYZ&+-.;<=>?!^_|~"
        "ijklmnopqrstuvwxyzABCDEFGH`#\"\\ ";
    return charset;
}

// One character for each of the 32 values of a 5-bit group, so a 40-bit checksum takes exactly
// eight characters.
const char* const CHECKSUM_CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

//! Each byte's position in InputCharset(), or -1 for a byte outside it.
const std::array<int8_t, 256>& InputCharsetPositions()
{
    // Built once, on first use. The highest position is 94, so positions fit an int8_t and leave
    // -1 free as the mark for a byte outside the set.
    static const std::array<int8_t, 256> positions = [] {
        std::array<int8_t, 256> table;
        table.fill(-1);
        const std::string& charset = InputCharset();
        for (size_t i = 0; i < charset.size(); ++i) {
            // The cast matters where char is signed: a byte of 0x80 or above would otherwise
            // become a negative index.
            int8_t& entry = table[static_cast<unsigned char>(charset[i])];
            if (entry < 0) entry = static_cast<int8_t>(i);
        }
        return table;
    }();
    return positions;
}

} // namespace

// Feeds one 5-bit value into the 40-bit checksum state. The low 35 bits move up by five and take
// val in the freed place; each set bit among the five that were pushed out folds its own constant
// back in. From state 1 with val 7 nothing is pushed out, and the result is 1 * 32 ^ 7 = 39. val
// must be below 32, or it would overlap the shifted state.
uint64_t DescriptorPolyMod(uint64_t c, int val)
{
    const uint8_t c0 = c >> 35;
    c = ((c & 0x7ffffffff) << 5) ^ static_cast<uint64_t>(val);
    if (c0 & 1) c ^= 0xf5dee51989;
    if (c0 & 2) c ^= 0xa9fdca3312;
    if (c0 & 4) c ^= 0x1bab10e32d;
    if (c0 & 8) c ^= 0x3706b1677a;
    if (c0 & 16) c ^= 0x644d626ffd;
    return c;
}

// Returns eight characters, or an empty string when a character lies outside the input set;
// callers use the empty string as the failure sign. Each character feeds its low five position
// bits at once, and the high parts of three characters are packed in base 3 into one further
// value. For "pk(" the positions are 71, 66 and 10, so the values fed are 7, 2, 10 and then (2 * 3
// + 2) * 3 + 0 = 24.
std::string ComputeDescriptorChecksum(Span<const char> span)
{
    const std::array<int8_t, 256>& positions = InputCharsetPositions();
    uint64_t c = 1;
    int cls = 0;
    int clscount = 0;
    for (const char ch : span) {
        const int pos = positions[static_cast<unsigned char>(ch)];
        if (pos < 0) return "";
        c = DescriptorPolyMod(c, pos & 31);
        // A position is at most 94, so the group is 0, 1 or 2 and three of them make at most 26,
        // which still fits one 5-bit value.
        cls = cls * 3 + static_cast<int>(pos >> 5);
        if (++clscount == 3) {
            c = DescriptorPolyMod(c, cls);
            cls = 0;
            clscount = 0;
        }
    }
    // One or two groups may be left when the length is not a multiple of three; without this step
    // they would not count towards the checksum.
    if (clscount > 0) c = DescriptorPolyMod(c, cls);
    // Eight zero values make room for the eight output characters, so that the last input
    // characters affect the whole result too.
    for (int j = 0; j < 8; ++j) c = DescriptorPolyMod(c, 0);
    c ^= 1;
    std::string ret(8, ' ');
    // The most significant five bits come first: j = 0 shifts by 35 and j = 7 by 0.
    for (int j = 0; j < 8; ++j) ret[j] = CHECKSUM_CHARSET[(c >> (5 * (7 - j))) & 31];
    return ret;
}

// Checks the optional "#checksum" ending and, on success, shortens sp to the text before it, so
// the parser does not see the checksum. On failure sp and checksum_out stay as they were and error
// is set. A text without a checksum passes unless require_checksum is set.
bool VerifyDescriptorChecksum(Span<const char>& sp, bool require_checksum, std::string& error, std::string* checksum_out)
{
    const auto check_split = SplitOnChar(sp, '#');
    // '#' itself belongs to the input set, so a second one has to be caught here; the character
    // check below would accept it.
    if (check_split.size() > 2) {
        error = "Multiple '#' symbols";
        return false;
    }
    if (check_split.size() == 1 && require_checksum) {
        error = "Missing checksum";
        return false;
    }
    if (check_split.size() == 2 && check_split[1].size() != 8) {
        error = strprintf("Expected 8 character checksum, not %u characters", check_split[1].size());
        return false;
    }
    // Computed even when no checksum was given, since this is also the check for characters a
    // descriptor may not contain, and the value checksum_out receives.
    const std::string checksum = ComputeDescriptorChecksum(check_split[0]);
    if (checksum.empty()) {
        error = "Invalid characters in payload";
        return false;
    }
    if (check_split.size() == 2) {
        const std::string provided(check_split[1].begin(), check_split[1].end());
        if (provided != checksum) {
            error = strprintf("Provided checksum '%s' does not match computed checksum '%s'", provided, checksum);
            return false;
        }
    }
    if (checksum_out) *checksum_out = checksum;
    sp = check_split[0];
    return true;
}

// Gives the checksum for a text with or without one already attached. A text that carries a wrong
// checksum gives an empty string, not the corrected value.
std::string DescriptorChecksumOf(const std::string& descriptor)
{
    std::string ret;
    std::string error;
    Span<const char> sp(descriptor.data(), descriptor.size());
    if (!VerifyDescriptorChecksum(sp, false, error, &ret)) return "";
    return ret;
}

// Key paths

bool ParseDescriptorKeyPath(const std::vector<Span<const char>>& split, std::vector<uint32_t>& out, std::string& error)
{
    // Starts at 1 because the first piece is not a step: it is the key in a key expression and the
    // fingerprint in an origin. After a failure out may already hold the steps before the bad one.
    for (size_t i = 1; i < split.size(); ++i) {
        Span<const char> elem = split[i];
        bool hardened = false;
        // Both ' and h mark a hardened step. The mark is cut off before the number is read.
        if (!elem.empty() && (elem.back() == '\'' || elem.back() == 'h')) {
            elem = elem.first(elem.size() - 1);
            hardened = true;
        }
        uint32_t p;
        const std::string text(elem.begin(), elem.end());
        if (!ReadDecimalUInt32(text, &p)) {
            error = strprintf("Key path value '%s' is not a valid uint32", text);
            return false;
        }
        // Bit 31 is the hardened flag, so a plain number may not reach it; otherwise 2147483648
        // would mean the same step as 0'.
        if (p > 0x7FFFFFFFUL) {
            error = strprintf("Key path value %u is out of range", p);
            return false;
        }
        // For example "44h" becomes 44 | 0x80000000 = 0x8000002c, while "44" stays 44.
        out.push_back(p | (static_cast<uint32_t>(hardened) << 31));
    }
    return true;
}

// Key expressions

namespace {

void InsertKeyOrigin(FlatSigningProvider& out, const CPubKey& pubkey, const KeyOriginInfo& info)
{
    // Files the origin under the key's id. When the same key comes up twice, the entry made first
    // stays.
    out.origins.emplace(pubkey.GetID(), std::make_pair(pubkey, info));
}

/** Adds every entry of other to out; entries already in out stay. */
void MergeInto(FlatSigningProvider& out, const FlatSigningProvider& other)
{
    out.scripts.insert(other.scripts.begin(), other.scripts.end());
    out.pubkeys.insert(other.pubkeys.begin(), other.pubkeys.end());
    out.origins.insert(other.origins.begin(), other.origins.end());
    out.keys.insert(other.keys.begin(), other.keys.end());
}

/** A key given by itself, in hex or as a private key. */
class ConstPubkeyProvider final : public PubkeyProvider
{
    CPubKey m_pubkey;

public:
    ConstPubkeyProvider(uint32_t key_index, const CPubKey& pubkey) : PubkeyProvider(key_index), m_pubkey(pubkey) {}

    // The position, the signing provider and both caches are ignored, since the key is the same
    // everywhere. The key counts as its own root: its fingerprint is the first four bytes of its
    // id and its path is empty.
    bool GetPubKey(int, const SigningProvider&, CPubKey& key, KeyOriginInfo& info, const DescriptorCache*, DescriptorCache*) override
    {
        key = m_pubkey;
        info.path.clear();
        const CKeyID keyid = m_pubkey.GetID();
        std::copy(keyid.begin(), keyid.begin() + sizeof(info.fingerprint), info.fingerprint);
        return true;
    }
    bool IsRanged() const override { return false; }
    size_t PubKeyLength() const override
    {
        // The first byte of a serialized public key tells its form, 33 bytes for compressed and 65
        // for the others. The multisig parser adds these lengths up to bound the script size.
        switch (m_pubkey[0]) {
        case 0x02:
        case 0x03: return CPubKey::COMPRESSED_SIZE;
        case 0x04:
        case 0x06:
        case 0x07: return CPubKey::SIZE;
        default: return 0;
        }
    }
    std::string ToPublicText() const override { return BytesToHex(Span<const unsigned char>(m_pubkey.begin(), m_pubkey.size())); }
    bool ToPrivateText(const SigningProvider& arg, std::string& ret) const override
    {
        CKey key;
        // The private key is not kept here; it must come from the provider, and without it no
        // private text can be given.
        if (!arg.LookupKey(m_pubkey.GetID(), key)) return false;
        ret = EncodeSecret(key);
        return true;
    }
    bool GetPrivateKey(int, const SigningProvider& arg, CKey& key) const override
    {
        return arg.LookupKey(m_pubkey.GetID(), key);
    }
};

enum class DeriveType {
    NONE,
    NON_HARDENED,
    HARDENED,
};

/** An extended key followed by derivation steps and an optional ranged step. */
class BIP32PubkeyProvider final : public PubkeyProvider
{
    CExtPubKey m_root;
    std::vector<uint32_t> m_steps;
    DeriveType m_derive;
    //! Extended public key of the parent of the ranged step, once derived.
    CExtPubKey m_parent_memo{};

    // Rebuilds the extended private key of the root. Providers store a bare private key by key id,
    // so depth, parent fingerprint, child number and chain code are copied from the public root.
    // Fails when the provider lacks the root's private key.
    bool GetExtKey(const SigningProvider& arg, CExtKey& ret) const
    {
        CKey key;
        if (!arg.LookupKey(m_root.pubkey.GetID(), key)) return false;
        ret.nDepth = m_root.nDepth;
        std::copy(m_root.vchFingerprint, m_root.vchFingerprint + sizeof(ret.vchFingerprint), ret.vchFingerprint);
        ret.nChild = m_root.nChild;
        ret.chaincode = m_root.chaincode;
        ret.key = key;
        return true;
    }

    // Whether some step, fixed or ranged, is hardened. Such a step cannot be derived from a public
    // key, so GetPubKey then has to start from the private root unless it has a cached key.
    bool IsHardened() const
    {
        if (m_derive == DeriveType::HARDENED) return true;
        for (const uint32_t step : m_steps) {
            if (step >> 31) return true;
        }
        return false;
    }

    std::string StepsText() const
    {
        std::string ret = FormatKeyPathSteps(m_steps);
        if (IsRanged()) {
            // A hardened wildcard is written with ' even when it was parsed from "*h", so printed
            // text and its checksum can differ from what was typed.
            ret += "/*";
            if (m_derive == DeriveType::HARDENED) ret += '\'';
        }
        return ret;
    }

public:
    BIP32PubkeyProvider(uint32_t key_index, const CExtPubKey& extkey, std::vector<uint32_t> steps, DeriveType derive)
        : PubkeyProvider(key_index), m_root(extkey), m_steps(std::move(steps)), m_derive(derive) {}

    bool IsRanged() const override { return m_derive != DeriveType::NONE; }
    size_t PubKeyLength() const override { return CPubKey::COMPRESSED_SIZE; }

    // Tries its sources in this order: the read cache, the parent remembered from an earlier call,
    // derivation from the private root when a step is hardened, and plain public derivation. The
    // outputs are assigned after the last point of failure, so a false return leaves them alone.
    // The call may update m_parent_memo, even when it is reached through the const expansion
    // methods.
    bool GetPubKey(int pos, const SigningProvider& arg, CPubKey& key_out, KeyOriginInfo& final_info_out, const DescriptorCache* read_cache, DescriptorCache* write_cache) override
    {
        KeyOriginInfo parent_info;
        const CKeyID keyid = m_root.pubkey.GetID();
        std::copy(keyid.begin(), keyid.begin() + sizeof(parent_info.fingerprint), parent_info.fingerprint);
        parent_info.path = m_steps;
        KeyOriginInfo final_info = parent_info;
        if (m_derive == DeriveType::NON_HARDENED) final_info.path.push_back(static_cast<uint32_t>(pos));
        if (m_derive == DeriveType::HARDENED) final_info.path.push_back(static_cast<uint32_t>(pos) | 0x80000000u);

        CExtPubKey final_extkey = m_root;
        CExtPubKey parent_extkey = m_root;
        // A key taken whole from the cache tells nothing about the parent.
        bool parent_known = true;
        // With a read cache nothing else is consulted: a miss is a failure, not a reason to derive
        // from the root. This keeps expansion from a cache free of private keys.
        if (read_cache) {
            if (read_cache->LookupDerivedXpub(m_key_index, static_cast<uint32_t>(pos), final_extkey)) {
                parent_known = false;
            } else {
                // A hardened child cannot be computed from the parent's public key, so the cache
                // must hold the child itself for this position.
                if (m_derive == DeriveType::HARDENED) return false;
                if (!read_cache->LookupParentXpub(m_key_index, parent_extkey)) return false;
                // Without a wildcard the parent is already the final key, which is why a fixed
                // path is cached as a parent as well.
                final_extkey = parent_extkey;
                if (m_derive == DeriveType::NON_HARDENED && !parent_extkey.DeriveChild(final_extkey, pos)) return false;
            }
        } else if (m_parent_memo.pubkey.IsValid() && m_derive != DeriveType::HARDENED) {
            // The fixed steps are skipped here, so each further position costs at most one
            // derivation. A hardened wildcard is kept out of this branch, because the memo holds
            // no private key to derive from.
            parent_extkey = final_extkey = m_parent_memo;
            if (m_derive == DeriveType::NON_HARDENED && !parent_extkey.DeriveChild(final_extkey, pos)) return false;
        } else if (IsHardened()) {
            CExtKey xprv;
            if (!GetExtKey(arg, xprv)) return false;
            // All fixed steps are taken on the private side, the unhardened ones as well, since a
            // later step may need the private key of its parent.
            for (const uint32_t step : m_steps) {
                CExtKey child;
                if (!xprv.DeriveChild(child, step)) return false;
                xprv = child;
            }
            // The parent is made public before the ranged step, so that it can be remembered and
            // cached without a secret.
            parent_extkey = xprv.ToPublic();
            if (m_derive != DeriveType::NONE) {
                CExtKey child;
                const uint32_t n = m_derive == DeriveType::HARDENED ? (static_cast<uint32_t>(pos) | 0x80000000u) : static_cast<uint32_t>(pos);
                if (!xprv.DeriveChild(child, n)) return false;
                final_extkey = child.ToPublic();
            } else {
                final_extkey = parent_extkey;
            }
        } else {
            // No step is hardened here, so the whole path follows from the public root and arg is
            // not needed.
            for (const uint32_t step : m_steps) {
                CExtPubKey child;
                if (!parent_extkey.DeriveChild(child, step)) return false;
                parent_extkey = child;
            }
            final_extkey = parent_extkey;
            if (m_derive == DeriveType::NON_HARDENED && !parent_extkey.DeriveChild(final_extkey, pos)) return false;
        }

        final_info_out = final_info;
        key_out = final_extkey.pubkey;

        // Set once and then kept: the parent is the same for every position. After a hit on a
        // derived key parent_extkey still holds the root, and storing that would make later calls
        // derive from the wrong key.
        if (parent_known && !m_parent_memo.pubkey.IsValid()) m_parent_memo = parent_extkey;

        if (write_cache) {
            // One parent entry serves all positions of an unhardened wildcard. A hardened wildcard
            // needs an entry per position, so a cache can expand just the positions that were
            // expanded while writing it.
            if (m_derive != DeriveType::HARDENED) {
                write_cache->StoreParentXpub(m_key_index, parent_extkey);
            } else if (!final_info_out.path.empty()) {
                write_cache->StoreDerivedXpub(m_key_index, static_cast<uint32_t>(pos), final_extkey);
            }
        }
        return true;
    }

    std::string ToPublicText() const override
    {
        return ExtPubKeyToString(m_root) + StepsText();
    }

    bool ToPrivateText(const SigningProvider& arg, std::string& out) const override
    {
        CExtKey key;
        if (!GetExtKey(arg, key)) return false;
        out = ExtPrivKeyToString(key) + StepsText();
        return true;
    }

    // Walks the same steps as GetPubKey but stays on the private side, so the key matches the
    // public key for the same position. It needs the root's private key even when no step is
    // hardened.
    bool GetPrivateKey(int pos, const SigningProvider& arg, CKey& key) const override
    {
        CExtKey extkey;
        if (!GetExtKey(arg, extkey)) return false;
        for (const uint32_t step : m_steps) {
            CExtKey child;
            if (!extkey.DeriveChild(child, step)) return false;
            extkey = child;
        }
        if (m_derive != DeriveType::NONE) {
            const uint32_t n = m_derive == DeriveType::HARDENED ? (static_cast<uint32_t>(pos) | 0x80000000u) : static_cast<uint32_t>(pos);
            CExtKey child;
            if (!extkey.DeriveChild(child, n)) return false;
            extkey = child;
        }
        key = extkey.key;
        return true;
    }
};

/** A key expression preceded by "[fingerprint/path]". */
class OriginPubkeyProvider final : public PubkeyProvider
{
    // Where the inner key comes from: the fingerprint of the master key and the steps that lead to
    // the inner key. It changes the reported origin and the text, not the key that is derived.
    KeyOriginInfo m_origin;
    std::unique_ptr<PubkeyProvider> m_inner;

    std::string OriginString() const
    {
        return BytesToHex(Span<const unsigned char>(m_origin.fingerprint, sizeof(m_origin.fingerprint))) + FormatKeyPathSteps(m_origin.path);
    }

public:
    OriginPubkeyProvider(uint32_t key_index, KeyOriginInfo info, std::unique_ptr<PubkeyProvider> inner)
        : PubkeyProvider(key_index), m_origin(std::move(info)), m_inner(std::move(inner)) {}

    bool GetPubKey(int pos, const SigningProvider& arg, CPubKey& key, KeyOriginInfo& info, const DescriptorCache* read_cache, DescriptorCache* write_cache) override
    {
        KeyOriginInfo inner_info;
        // The inner provider does the derivation and the caching; its key index must be the one
        // given to this object, as the parser does.
        if (!m_inner->GetPubKey(pos, arg, key, inner_info, read_cache, write_cache)) return false;
        std::copy(m_origin.fingerprint, m_origin.fingerprint + sizeof(info.fingerprint), info.fingerprint);
        info.path = m_origin.path;
        info.path.insert(info.path.end(), inner_info.path.begin(), inner_info.path.end());
        return true;
    }
    bool IsRanged() const override { return m_inner->IsRanged(); }
    size_t PubKeyLength() const override { return m_inner->PubKeyLength(); }
    std::string ToPublicText() const override { return "[" + OriginString() + "]" + m_inner->ToPublicText(); }
    bool ToPrivateText(const SigningProvider& arg, std::string& ret) const override
    {
        std::string sub;
        if (!m_inner->ToPrivateText(arg, sub)) return false;
        ret = "[" + OriginString() + "]" + std::move(sub);
        return true;
    }
    bool GetPrivateKey(int pos, const SigningProvider& arg, CKey& key) const override
    {
        return m_inner->GetPrivateKey(pos, arg, key);
    }
};

std::string SpanText(const Span<const char>& sp) { return std::string(sp.begin(), sp.end()); }

/** A key expression without origin. */
std::unique_ptr<PubkeyProvider> ParseKeyExpression(uint32_t key_index, const Span<const char>& sp, bool permit_uncompressed, FlatSigningProvider& out, std::string& error)
{
    // Tries, in order, a hex public key, a single private key and an extended key. The first two
    // are tried only when there is no '/', as derivation steps need an extended key.
    const auto split = SplitOnChar(sp, '/');
    const std::string str = SpanText(split[0]);
    if (str.empty()) {
        error = "No key provided";
        return nullptr;
    }
    if (split.size() == 1) {
        // Text that is all hex is taken as a public key and ends here either way, so a bad one
        // gets an error about public keys and not the general one.
        if (IsHexString(str)) {
            const std::vector<unsigned char> data = DecodeHexString(str);
            const CPubKey pubkey(data);
            if (pubkey.IsFullyValid()) {
                if (!permit_uncompressed && !pubkey.IsCompressed()) {
                    error = "Uncompressed keys are not allowed";
                    return nullptr;
                }
                return std::make_unique<ConstPubkeyProvider>(key_index, pubkey);
            }
            error = strprintf("Pubkey '%s' is invalid", str);
            return nullptr;
        }
        const CKey key = ParseSecretString(str);
        if (key.IsValid()) {
            if (!permit_uncompressed && !key.IsCompressed()) {
                error = "Uncompressed keys are not allowed";
                return nullptr;
            }
            const CPubKey pubkey = key.GetPubKey();
            // The secret goes to the caller's provider, filed under the key id by which the key
            // provider will look it up. The descriptor itself keeps the public key alone.
            out.keys.emplace(pubkey.GetID(), key);
            return std::make_unique<ConstPubkeyProvider>(key_index, pubkey);
        }
    }
    const CExtKey extkey = ParseExtPrivKeyString(str);
    const CExtPubKey extpubkey = ParseExtPubKeyString(str);
    if (!extkey.key.IsValid() && !extpubkey.pubkey.IsValid()) {
        error = strprintf("key '%s' is not valid", str);
        return nullptr;
    }
    std::vector<uint32_t> path;
    DeriveType type = DeriveType::NONE;
    size_t pieces = split.size();
    const std::string last = SpanText(split.back());
    if (pieces > 1 && last == "*") {
        --pieces;
        type = DeriveType::NON_HARDENED;
    } else if (pieces > 1 && (last == "*'" || last == "*h")) {
        --pieces;
        type = DeriveType::HARDENED;
    }
    const std::vector<Span<const char>> steps(split.begin(), split.begin() + pieces);
    if (!ParseDescriptorKeyPath(steps, path, error)) return nullptr;
    CExtPubKey root = extpubkey;
    if (extkey.key.IsValid()) {
        // Only the private key is stored; the chain code and the other fields travel in the public
        // root, from which GetExtKey puts the extended key together again.
        root = extkey.ToPublic();
        out.keys.emplace(root.pubkey.GetID(), extkey.key);
    }
    return std::make_unique<BIP32PubkeyProvider>(key_index, root, std::move(path), type);
}

} // namespace

// Reads a key expression with an optional "[fingerprint/path]" in front. key_index is the number
// under which the key's cache entries are filed, so it must differ between the keys of one
// descriptor. Returns null with error set on failure.
std::unique_ptr<PubkeyProvider> ParsePubkey(uint32_t key_index, const Span<const char>& sp, bool permit_uncompressed, FlatSigningProvider& out, std::string& error)
{
    const auto origin_split = SplitOnChar(sp, ']');
    if (origin_split.size() > 2) {
        error = "Multiple ']' characters found for a single pubkey";
        return nullptr;
    }
    if (origin_split.size() == 1) return ParseKeyExpression(key_index, origin_split[0], permit_uncompressed, out, error);
    // An empty first piece means that the text began with ']', so that character is the one
    // reported.
    if (origin_split[0].empty() || origin_split[0][0] != '[') {
        error = strprintf("Key origin start '[ character expected but not found, got '%c' instead",
                          origin_split[0].empty() ? ']' : origin_split[0][0]);
        return nullptr;
    }
    const auto slash_split = SplitOnChar(origin_split[0].subspan(1), '/');
    // Eight hex digits are the four bytes that the fingerprint array holds; the copy below relies
    // on this check and on the hex check.
    if (slash_split[0].size() != 8) {
        error = strprintf("Fingerprint is not 4 bytes (%u characters instead of 8 characters)", slash_split[0].size());
        return nullptr;
    }
    const std::string fpr_hex = SpanText(slash_split[0]);
    if (!IsHexString(fpr_hex)) {
        error = strprintf("Fingerprint '%s' is not hex", fpr_hex);
        return nullptr;
    }
    const std::vector<unsigned char> fpr_bytes = DecodeHexString(fpr_hex);
    KeyOriginInfo info;
    static_assert(sizeof(info.fingerprint) == 4, "Fingerprint must be 4 bytes");
    std::copy(fpr_bytes.begin(), fpr_bytes.end(), info.fingerprint);
    // The fingerprint is the first piece here and is skipped by the path parser, just as the key
    // is in a key expression.
    if (!ParseDescriptorKeyPath(slash_split, info.path, error)) return nullptr;
    // Private keys are collected apart and reach out only after the expression has been read in
    // full.
    FlatSigningProvider keys;
    auto provider = ParseKeyExpression(key_index, origin_split[1], permit_uncompressed, keys, error);
    if (!provider) return nullptr;
    MergeInto(out, keys);
    return std::make_unique<OriginPubkeyProvider>(key_index, std::move(info), std::move(provider));
}

// Descriptor objects

namespace {

// Common part of all descriptor functions. It owns the arguments and does the printing, the key
// derivation and the recursion into the inner descriptor; a subclass supplies its extra argument
// text and, through BuildOutputs, its outputs. In the classes here a node has either key
// expressions or an inner descriptor, or neither, as with addr and raw.
class DescriptorImpl : public Descriptor
{
protected:
    //! Key expressions in written order.
    const std::vector<std::unique_ptr<PubkeyProvider>> m_key_args;
    //! The function name ("pk", "sh", ...).
    const std::string m_function_name;
    //! The inner descriptor of sh() and wsh().
    const std::unique_ptr<DescriptorImpl> m_subdescriptor_arg;

    /** Text of the arguments that are neither key expressions nor the inner descriptor. */
    virtual std::string ExtraArgumentString() const { return ""; }

    /** The outputs of this kind from the expanded keys and the inner script; empty on failure. */
    virtual std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey> pubkeys, const CScript* script, FlatSigningProvider& out) const = 0;

public:
    DescriptorImpl(std::vector<std::unique_ptr<PubkeyProvider>> pubkeys, std::unique_ptr<DescriptorImpl> script, const std::string& name)
        : m_key_args(std::move(pubkeys)), m_function_name(name), m_subdescriptor_arg(std::move(script)) {}

    bool IsRanged() const override
    {
        for (const auto& pubkey : m_key_args) {
            if (pubkey->IsRanged()) return true;
        }
        return m_subdescriptor_arg && m_subdescriptor_arg->IsRanged();
    }

    // A wrapper is solvable exactly when its inner descriptor is. A leaf counts as solvable unless
    // its class says otherwise, as addr and raw do.
    bool CanSolve() const override
    {
        if (m_subdescriptor_arg) return m_subdescriptor_arg->CanSolve();
        return true;
    }

    // arg is read only when priv is set and may be null otherwise. out is assigned at the end, so
    // a missing private key at any depth leaves it as it was.
    bool BuildDescriptorString(const SigningProvider* arg, std::string& out, bool priv) const
    {
        std::string extra = ExtraArgumentString();
        // pos counts the arguments written so far and decides on the comma. With the extra text
        // "2" it starts at 1, giving "multi(2,A,B)"; without extra text the first key follows the
        // bracket directly, as in "pk(A)".
        int pos = extra.empty() ? 0 : 1;
        std::string ret = m_function_name + "(" + extra;
        for (const auto& pubkey : m_key_args) {
            if (pos++) ret += ",";
            std::string tmp;
            if (priv) {
                if (!pubkey->ToPrivateText(*arg, tmp)) return false;
            } else {
                tmp = pubkey->ToPublicText();
            }
            ret += tmp;
        }
        if (m_subdescriptor_arg) {
            if (pos++) ret += ",";
            std::string tmp;
            if (!m_subdescriptor_arg->BuildDescriptorString(arg, tmp, priv)) return false;
            ret += tmp;
        }
        out = std::move(ret) + ")";
        return true;
    }

    std::string ToDescriptorString() const final
    {
        std::string ret;
        // The result can be ignored: printing fails only for want of a private key, and none is
        // asked for here.
        BuildDescriptorString(nullptr, ret, false);
        return AppendDescriptorChecksum(ret);
    }

    bool ToPrivateDescriptorString(const SigningProvider& arg, std::string& out) const final
    {
        // Every key expression must have its private key in arg. out is meaningful only when this
        // returns true.
        const bool ret = BuildDescriptorString(&arg, out, true);
        out = AppendDescriptorChecksum(out);
        return ret;
    }

    static std::string AppendDescriptorChecksum(const std::string& text)
    {
        return text + "#" + ComputeDescriptorChecksum(Span<const char>(text.data(), text.size()));
    }

    // Expands this node for one position, with read_cache replacing derivation when it is given.
    // For "sh(wsh(pk(K)))" the innermost node yields the key script, wsh stores that script and
    // yields the witness script, and sh stores the witness script and yields the final output; out
    // then holds both inner scripts.
    bool ExpandOutputsCommon(int pos, const SigningProvider& arg, const DescriptorCache* read_cache, std::vector<DestinationAddr>& output_scripts, FlatSigningProvider& out, DescriptorCache* write_cache) const
    {
        std::vector<std::pair<CPubKey, KeyOriginInfo>> entries;
        entries.reserve(m_key_args.size());
        // Keys are derived in written order, the order in which BuildOutputs receives them. One
        // key that cannot be derived fails the whole expansion.
        for (const auto& p : m_key_args) {
            entries.emplace_back();
            if (!p->GetPubKey(pos, arg, entries.back().first, entries.back().second, read_cache, write_cache)) return false;
        }
        std::vector<DestinationAddr> subscripts;
        FlatSigningProvider subprovider;
        if (m_subdescriptor_arg) {
            if (!m_subdescriptor_arg->ExpandOutputsCommon(pos, arg, read_cache, subscripts, subprovider, write_cache)) return false;
        }

        // Everything is collected first, so that a failure leaves out and the outputs untouched.
        FlatSigningProvider local;
        std::vector<CPubKey> pubkeys;
        pubkeys.reserve(entries.size());
        for (auto& entry : entries) {
            pubkeys.push_back(entry.first);
            InsertKeyOrigin(local, entry.first, entry.second);
        }
        std::vector<DestinationAddr> outputs;
        if (m_subdescriptor_arg) {
            for (const auto& subscript : subscripts) {
                // An inner output without a script (a stealth address) cannot be wrapped.
                if (subscript.IsMWEB()) return false;
                const CScript& script = subscript.GetScript();
                // The outer output shows just a hash of the inner script, so the script is stored
                // under its id for whoever has to spend or recognise the output.
                local.scripts.emplace(ScriptId(script), script);
                std::vector<DestinationAddr> built = BuildOutputs(pubkeys, &script, local);
                if (built.empty()) return false;
                outputs.insert(outputs.end(), built.begin(), built.end());
            }
        } else {
            outputs = BuildOutputs(pubkeys, nullptr, local);
            // No outputs at all counts as failure. This is how mweb reports that it has no scan
            // secret.
            if (outputs.empty()) return false;
        }
        MergeInto(out, subprovider);
        MergeInto(out, local);
        if (m_subdescriptor_arg) {
            // A wrapper appends to the caller's vector, whereas a leaf replaces its content; pass
            // an empty vector to get the same result from both.
            output_scripts.insert(output_scripts.end(), outputs.begin(), outputs.end());
        } else {
            output_scripts = std::move(outputs);
        }
        return true;
    }

    bool ExpandOutputs(int pos, const SigningProvider& provider, std::vector<DestinationAddr>& output_scripts, FlatSigningProvider& out, DescriptorCache* write_cache = nullptr) const final
    {
        return ExpandOutputsCommon(pos, provider, nullptr, output_scripts, out, write_cache);
    }

    bool ExpandOutputsFromCache(int pos, const DescriptorCache& read_cache, std::vector<DestinationAddr>& output_scripts, FlatSigningProvider& out) const final
    {
        // The empty provider holds no private keys, so everything beyond plainly written keys has
        // to come from the cache.
        return ExpandOutputsCommon(pos, g_empty_signing_provider, &read_cache, output_scripts, out, nullptr);
    }

    void ExpandPrivateKeys(int pos, const SigningProvider& provider, FlatSigningProvider& out) const final
    {
        for (const auto& p : m_key_args) {
            CKey key;
            // Keys whose private part is not available are skipped without a sign to the caller. A
            // multisig of three keys with one of them known adds that one key.
            if (!p->GetPrivateKey(pos, provider, key)) continue;
            out.keys.emplace(key.GetPubKey().GetID(), key);
        }
        if (m_subdescriptor_arg) {
            FlatSigningProvider subprovider;
            m_subdescriptor_arg->ExpandPrivateKeys(pos, provider, subprovider);
            MergeInto(out, subprovider);
        }
    }

    // The default for pk, combo and multi, whose outputs correspond to no single address type.
    std::optional<OutputType> GetOutputType() const override { return std::nullopt; }
};

// Judges by the destination alone. A script hash therefore counts as LEGACY even if it hides a
// witness script, which the hash does not reveal; sh() can tell the two apart because it knows its
// inner descriptor.
std::optional<OutputType> OutputTypeFromDestination(const CTxDestination& dest)
{
    if (std::holds_alternative<PKHash>(dest) || std::holds_alternative<ScriptHash>(dest)) return OutputType::LEGACY;
    if (std::holds_alternative<WitnessV0KeyHash>(dest) || std::holds_alternative<WitnessV0ScriptHash>(dest) ||
        std::holds_alternative<WitnessUnknown>(dest)) {
        return OutputType::BECH32;
    }
    if (std::holds_alternative<StealthAddress>(dest)) return OutputType::MWEB;
    return std::nullopt;
}

std::vector<DestinationAddr> Single(CScript script)
{
    std::vector<DestinationAddr> ret;
    ret.emplace_back(std::move(script));
    return ret;
}

/** addr(ADDR) */
class AddressDescriptor final : public DescriptorImpl
{
    // Fixed when the descriptor is built. Keys, position and provider play no part in the
    // expansion.
    const CTxDestination m_address_dest;

protected:
    std::string ExtraArgumentString() const override { return DestinationToString(m_address_dest); }
    std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey>, const CScript*, FlatSigningProvider&) const override
    {
        return {DestinationAddr(m_address_dest)};
    }

public:
    explicit AddressDescriptor(CTxDestination destination) : DescriptorImpl({}, {}, "addr"), m_address_dest(std::move(destination)) {}
    // An address names neither the keys nor the script needed to spend from it.
    bool CanSolve() const final { return false; }
    bool IsSingleType() const final { return true; }
    std::optional<OutputType> GetOutputType() const override { return OutputTypeFromDestination(m_address_dest); }
};

/** raw(HEX) */
class RawDescriptor final : public DescriptorImpl
{
    const CScript m_raw_script;

protected:
    std::string ExtraArgumentString() const override { return BytesToHex(Span<const unsigned char>(m_raw_script.data(), m_raw_script.size())); }
    std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey>, const CScript*, FlatSigningProvider&) const override
    {
        return Single(m_raw_script);
    }

public:
    explicit RawDescriptor(CScript script) : DescriptorImpl({}, {}, "raw"), m_raw_script(std::move(script)) {}
    bool CanSolve() const final { return false; }
    bool IsSingleType() const final { return true; }
    std::optional<OutputType> GetOutputType() const override
    {
        CTxDestination dest;
        // A script that matches no known destination has no output type.
        if (!DestinationFromScript(m_raw_script, dest)) return std::nullopt;
        return OutputTypeFromDestination(dest);
    }
};

std::vector<std::unique_ptr<PubkeyProvider>> One(std::unique_ptr<PubkeyProvider> prov)
{
    // A braced list cannot be used for this vector: its elements are copied out of the initializer
    // list, and a unique_ptr cannot be copied.
    std::vector<std::unique_ptr<PubkeyProvider>> ret;
    ret.push_back(std::move(prov));
    return ret;
}

/** pk(KEY) */
class PKDescriptor final : public DescriptorImpl
{
protected:
    std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey> keys, const CScript*, FlatSigningProvider&) const override
    {
        // The key stands in the script itself, so unlike pkh and wpkh nothing is added to the
        // provider's public keys.
        return Single(RawPubKeyScript(keys[0]));
    }

public:
    explicit PKDescriptor(std::unique_ptr<PubkeyProvider> prov) : DescriptorImpl(One(std::move(prov)), {}, "pk") {}
    bool IsSingleType() const final { return true; }
};

/** pkh(KEY) */
class PKHDescriptor final : public DescriptorImpl
{
protected:
    std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey> keys, const CScript*, FlatSigningProvider& out) const override
    {
        const CKeyID id = keys[0].GetID();
        // The output contains only the hash of the key. Without this entry the provider could not
        // turn the hash back into the key.
        out.pubkeys.emplace(id, keys[0]);
        return Single(ScriptForDestination(PKHash(id)));
    }

public:
    explicit PKHDescriptor(std::unique_ptr<PubkeyProvider> prov) : DescriptorImpl(One(std::move(prov)), {}, "pkh") {}
    std::optional<OutputType> GetOutputType() const override { return OutputType::LEGACY; }
    bool IsSingleType() const final { return true; }
};

/** wpkh(KEY) */
class WPKHDescriptor final : public DescriptorImpl
{
protected:
    std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey> keys, const CScript*, FlatSigningProvider& out) const override
    {
        const CKeyID id = keys[0].GetID();
        // As in pkh, the script gives only the key's hash. The parser refuses uncompressed keys
        // for this function.
        out.pubkeys.emplace(id, keys[0]);
        return Single(ScriptForDestination(WitnessV0KeyHash(id)));
    }

public:
    explicit WPKHDescriptor(std::unique_ptr<PubkeyProvider> prov) : DescriptorImpl(One(std::move(prov)), {}, "wpkh") {}
    std::optional<OutputType> GetOutputType() const override { return OutputType::BECH32; }
    bool IsSingleType() const final { return true; }
};

/** combo(KEY) */
class ComboDescriptor final : public DescriptorImpl
{
protected:
    // Gives, in this order, pay-to-pubkey, pay-to-pubkey-hash and, for a compressed key, the
    // witness key hash and the same wrapped in a script hash. That is four outputs, or two for an
    // uncompressed key, which witness programs do not accept.
    std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey> keys, const CScript*, FlatSigningProvider& out) const override
    {
        std::vector<DestinationAddr> ret;
        const CKeyID id = keys[0].GetID();
        out.pubkeys.emplace(id, keys[0]);
        ret.emplace_back(RawPubKeyScript(keys[0]));
        ret.emplace_back(ScriptForDestination(PKHash(id)));
        if (keys[0].IsCompressed()) {
            const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(id));
            // The wrapped output is built here and not by an sh() node, so its inner script has to
            // be stored here as well.
            out.scripts.emplace(ScriptId(p2wpkh), p2wpkh);
            ret.emplace_back(p2wpkh);
            ret.emplace_back(ScriptForDestination(ScriptHash(p2wpkh)));
        }
        return ret;
    }

public:
    explicit ComboDescriptor(std::unique_ptr<PubkeyProvider> prov) : DescriptorImpl(One(std::move(prov)), {}, "combo") {}
    bool IsSingleType() const final { return false; }
};

/** multi(N,KEY,...) and sortedmulti(N,KEY,...) */
class MultisigDescriptor final : public DescriptorImpl
{
    const int m_required;
    const bool m_sort_keys;

protected:
    std::string ExtraArgumentString() const override { return strprintf("%i", m_required); }
    std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey> keys, const CScript*, FlatSigningProvider&) const override
    {
        std::vector<CPubKey> sorted(keys.begin(), keys.end());
        // Sorts the derived keys, not the expressions, so with ranged keys the order can differ
        // from one position to the next. The descriptor text keeps the written order.
        if (m_sort_keys) std::sort(sorted.begin(), sorted.end());
        return Single(MultisigScriptFor(m_required, sorted));
    }

public:
    MultisigDescriptor(int threshold, std::vector<std::unique_ptr<PubkeyProvider>> providers, bool sorted = false)
        : DescriptorImpl(std::move(providers), {}, sorted ? "sortedmulti" : "multi"), m_required(threshold), m_sort_keys(sorted) {}
    bool IsSingleType() const final { return true; }
};

/** sh(SCRIPT) */
class SHDescriptor final : public DescriptorImpl
{
protected:
    std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey>, const CScript* script, FlatSigningProvider&) const override
    {
        // script is not null here, because sh() is built with an inner descriptor and the
        // expansion passes each of its scripts.
        return Single(ScriptForDestination(ScriptHash(*script)));
    }

public:
    explicit SHDescriptor(std::unique_ptr<DescriptorImpl> desc) : DescriptorImpl({}, std::move(desc), "sh") {}
    std::optional<OutputType> GetOutputType() const override
    {
        Assert(m_subdescriptor_arg);
        // sh(wpkh(...)) and sh(wsh(...)) give P2SH_SEGWIT. An inner descriptor without a type,
        // such as multi, compares unequal and gives LEGACY.
        if (m_subdescriptor_arg->GetOutputType() == OutputType::BECH32) return OutputType::P2SH_SEGWIT;
        return OutputType::LEGACY;
    }
    bool IsSingleType() const final { return true; }
};

/** wsh(SCRIPT) */
class WSHDescriptor final : public DescriptorImpl
{
protected:
    std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey>, const CScript* script, FlatSigningProvider&) const override
    {
        return Single(ScriptForDestination(WitnessV0ScriptHash(*script)));
    }

public:
    explicit WSHDescriptor(std::unique_ptr<DescriptorImpl> desc) : DescriptorImpl({}, std::move(desc), "wsh") {}
    std::optional<OutputType> GetOutputType() const override { return OutputType::BECH32; }
    bool IsSingleType() const final { return true; }
};

/** mweb(KEY): the stealth address with KEY as spend key. */
class MWEBDescriptor final : public DescriptorImpl
{
    // Null in descriptors that come from parsing or from deduction; MWEBDescriptorWithScanSecret
    // makes one that has it. It is not part of the descriptor's text.
    const SecretKey m_scan_secret_key;

protected:
    std::vector<DestinationAddr> BuildOutputs(Span<const CPubKey> keys, const CScript*, FlatSigningProvider&) const override
    {
        // Without a scan secret there is no stealth address to give.
        if (m_scan_secret_key.IsNull() || !keys[0].IsCompressed()) return {};
        const PublicKey spend(std::vector<uint8_t>(keys[0].begin(), keys[0].begin() + PublicKey::SIZE));
        try {
            // The scan public key is the spend public key multiplied by the scan secret, so one
            // secret serves every spend key of a ranged descriptor.
            const PublicKey scan = PublicKeyTimesScalar(spend, m_scan_secret_key);
            return {DestinationAddr(StealthAddress(scan, spend))};
        } catch (const CryptoException&) {
            // A failed curve operation becomes an empty result, which makes the expansion return
            // false instead of letting the exception out.
            return {};
        }
    }

public:
    MWEBDescriptor(std::unique_ptr<PubkeyProvider> spend_key, const SecretKey& scan_secret)
        : DescriptorImpl(One(std::move(spend_key)), {}, "mweb"), m_scan_secret_key(scan_secret) {}
    std::optional<OutputType> GetOutputType() const override { return OutputType::MWEB; }
    bool IsSingleType() const final { return true; }
};

// Parser

enum class DescriptorContext {
    // Where the expression being parsed stands: outermost, inside sh(), or inside wsh(). This
    // decides which functions and key forms are allowed. Inside sh(wsh(...)) the context is P2WSH,
    // so the stricter rules apply.
    TOP,
    P2SH,
    P2WSH,
};

// The largest element a script may push. A P2SH spend pushes the whole inner script as one
// element, so the limit applies to that script.
constexpr unsigned int MAX_SCRIPT_ELEMENT_SIZE = 520;

// Takes one expression off the front of sp and parses it, calling itself for sh and wsh. The
// caller must check that nothing is left in sp. Names are tried one by one; a match leaves the
// text between the brackets in expr. Private keys found on the way are added to out.
std::unique_ptr<DescriptorImpl> ParseDescriptorScript(Span<const char>& sp, DescriptorContext ctx, FlatSigningProvider& out, std::string& error)
{
    auto expr = TakeExpression(sp);
    if (ConsumeCall("pk", expr)) {
        // Uncompressed keys are refused inside wsh. Index 0 is enough here: sh and wsh hold no
        // keys of their own, so a nested descriptor has a single node that numbers keys.
        auto pubkey = ParsePubkey(0, expr, ctx != DescriptorContext::P2WSH, out, error);
        if (!pubkey) return nullptr;
        return std::make_unique<PKDescriptor>(std::move(pubkey));
    }
    if (ConsumeCall("pkh", expr)) {
        auto pubkey = ParsePubkey(0, expr, ctx != DescriptorContext::P2WSH, out, error);
        if (!pubkey) return nullptr;
        return std::make_unique<PKHDescriptor>(std::move(pubkey));
    }
    if (ConsumeCall("mweb", expr)) {
        // A stealth address has no script, so there is nothing that sh or wsh could hash.
        if (ctx != DescriptorContext::TOP) {
            error = "Cannot have mweb in non-top level";
            return nullptr;
        }
        auto pubkey = ParsePubkey(0, expr, false, out, error);
        if (!pubkey) return nullptr;
        // The text carries no scan secret, so the descriptor can be printed but not expanded until
        // one is attached.
        return std::make_unique<MWEBDescriptor>(std::move(pubkey), SecretKey());
    }
    if (ConsumeCall("combo", expr)) {
        if (ctx != DescriptorContext::TOP) {
            error = "Cannot have combo in non-top level";
            return nullptr;
        }
        auto pubkey = ParsePubkey(0, expr, true, out, error);
        if (!pubkey) return nullptr;
        return std::make_unique<ComboDescriptor>(std::move(pubkey));
    }
    const bool sorted_multi = ConsumeCall("sortedmulti", expr);
    if (sorted_multi || ConsumeCall("multi", expr)) {
        // The threshold runs up to the first comma. For "multi(2,A,B)" this leaves ",A,B", and
        // each pass of the loop below takes one comma and one key.
        auto threshold = TakeExpression(expr);
        uint32_t thres;
        std::vector<std::unique_ptr<PubkeyProvider>> providers;
        const std::string threshold_text = SpanText(threshold);
        if (!ReadDecimalUInt32(threshold_text, &thres)) {
            error = strprintf("Multi threshold '%s' is not valid", threshold_text);
            return nullptr;
        }
        size_t script_size = 0;
        uint32_t key_index = 0;
        while (expr.size()) {
            if (!ConsumeLiteral(",", expr)) {
                error = strprintf("Multi: expected ',', got '%c'", expr[0]);
                return nullptr;
            }
            auto arg = TakeExpression(expr);
            auto pk = ParsePubkey(key_index, arg, ctx != DescriptorContext::P2WSH, out, error);
            if (!pk) return nullptr;
            // One byte for the push opcode plus the key itself, so 34 bytes for a compressed key.
            script_size += pk->PubKeyLength() + 1;
            providers.emplace_back(std::move(pk));
            ++key_index;
        }
        // The count is checked before the threshold, which is compared with it. With the threshold
        // between 1 and at most 16, the cast to int below loses nothing.
        if (providers.empty() || providers.size() > 16) {
            error = strprintf("Cannot have %u keys in multisig; must have between 1 and 16 keys, inclusive", providers.size());
            return nullptr;
        } else if (thres < 1) {
            error = strprintf("Multisig threshold cannot be %d, must be at least 1", thres);
            return nullptr;
        } else if (thres > providers.size()) {
            error = strprintf("Multisig threshold cannot be larger than the number of keys; threshold is %d but only %u keys specified", thres, providers.size());
            return nullptr;
        }
        // A multisig script that is itself the output is held to three keys; inside sh or wsh up
        // to sixteen are possible.
        if (ctx == DescriptorContext::TOP && providers.size() > 3) {
            error = strprintf("Cannot have %u pubkeys in bare multisig; only at most 3 pubkeys", providers.size());
            return nullptr;
        }
        // The three extra bytes are the threshold, the key count and the check opcode. Fifteen
        // compressed keys take 15 * 34 + 3 = 513 bytes and fit; sixteen take 547 and do not,
        // though wsh still accepts them.
        if (ctx == DescriptorContext::P2SH && script_size + 3 > MAX_SCRIPT_ELEMENT_SIZE) {
            error = strprintf("P2SH script is too large, %d bytes is larger than %d bytes", script_size + 3, MAX_SCRIPT_ELEMENT_SIZE);
            return nullptr;
        }
        return std::make_unique<MultisigDescriptor>(static_cast<int>(thres), std::move(providers), sorted_multi);
    }
    if (ConsumeCall("wpkh", expr)) {
        if (ctx == DescriptorContext::P2WSH) {
            error = "Cannot have wpkh within wsh";
            return nullptr;
        }
        // Uncompressed keys are refused in every context, since a witness key hash needs a
        // compressed key.
        auto pubkey = ParsePubkey(0, expr, false, out, error);
        if (!pubkey) return nullptr;
        return std::make_unique<WPKHDescriptor>(std::move(pubkey));
    }
    if (ConsumeCall("sh", expr)) {
        if (ctx != DescriptorContext::TOP) {
            error = "Cannot have sh in non-top level";
            return nullptr;
        }
        auto desc = ParseDescriptorScript(expr, DescriptorContext::P2SH, out, error);
        // Text left after the inner expression, as in "sh(pk(A)x)", makes the whole descriptor
        // invalid.
        if (!desc || expr.size()) return nullptr;
        return std::make_unique<SHDescriptor>(std::move(desc));
    }
    if (ConsumeCall("wsh", expr)) {
        // wsh may stand at the top or directly inside sh, but not within itself.
        if (ctx == DescriptorContext::P2WSH) {
            error = "Cannot have wsh within wsh";
            return nullptr;
        }
        auto desc = ParseDescriptorScript(expr, DescriptorContext::P2WSH, out, error);
        if (!desc || expr.size()) return nullptr;
        return std::make_unique<WSHDescriptor>(std::move(desc));
    }
    // The functions below, addr and raw, are for the top level. These two checks must stay above
    // them, so that for example "sh(raw(51))" is refused.
    if (ctx == DescriptorContext::P2SH) {
        error = "A function is needed within P2SH";
        return nullptr;
    }
    if (ctx == DescriptorContext::P2WSH) {
        error = "A function is needed within P2WSH";
        return nullptr;
    }
    if (ConsumeCall("addr", expr)) {
        CTxDestination dest = StringToDestination(SpanText(expr));
        if (!IsValidDestination(dest)) {
            error = "Address is not valid";
            return nullptr;
        }
        return std::make_unique<AddressDescriptor>(std::move(dest));
    }
    if (ConsumeCall("raw", expr)) {
        const std::string str = SpanText(expr);
        if (!IsHexString(str)) {
            error = "Raw script is not hex";
            return nullptr;
        }
        const std::vector<unsigned char> bytes = DecodeHexString(str);
        return std::make_unique<RawDescriptor>(CScript(bytes.begin(), bytes.end()));
    }
    error = strprintf("%s is not a valid descriptor function", SpanText(expr));
    return nullptr;
}

// Inference

std::unique_ptr<PubkeyProvider> DeducePubkeyProvider(const CPubKey& pubkey, const SigningProvider& provider)
{
    // Every deduced key gets index 0, even several in one multisig. That works because a constant
    // key neither reads nor writes the cache.
    std::unique_ptr<PubkeyProvider> key_provider = std::make_unique<ConstPubkeyProvider>(0, pubkey);
    KeyOriginInfo info;
    // With a known origin the key is printed with its fingerprint and path, otherwise as bare hex.
    if (provider.LookupKeyOrigin(pubkey.GetID(), info)) {
        return std::make_unique<OriginPubkeyProvider>(0, std::move(info), std::move(key_provider));
    }
    return key_provider;
}

// Finds the most telling descriptor for a script, with the provider supplying what hashes hide.
// When a key or an inner script is not known, it falls through to addr(), and then to raw(), which
// fits any script; so the result is not null.
std::unique_ptr<DescriptorImpl> DeduceScriptDescriptor(const CScript& script, DescriptorContext ctx, const SigningProvider& provider)
{
    std::vector<std::vector<unsigned char>> data;
    const TxoutType txntype = ClassifyScript(script, data);

    if (txntype == TxoutType::PUBKEY) {
        const CPubKey pubkey(data[0]);
        if (pubkey.IsValid()) return std::make_unique<PKDescriptor>(DeducePubkeyProvider(pubkey, provider));
    }
    if (txntype == TxoutType::PUBKEYHASH) {
        const uint160 hash(data[0]);
        CPubKey pubkey;
        // The script shows only a hash. Without the public key a pkh() cannot be written, and the
        // code goes on to the address form below.
        if (provider.LookupPubKey(CKeyID(hash), pubkey)) {
            return std::make_unique<PKHDescriptor>(DeducePubkeyProvider(pubkey, provider));
        }
    }
    if (txntype == TxoutType::WITNESS_V0_KEYHASH && ctx != DescriptorContext::P2WSH) {
        const uint160 hash(data[0]);
        CPubKey pubkey;
        if (provider.LookupPubKey(CKeyID(hash), pubkey)) {
            return std::make_unique<WPKHDescriptor>(DeducePubkeyProvider(pubkey, provider));
        }
    }
    if (txntype == TxoutType::MULTISIG) {
        std::vector<std::unique_ptr<PubkeyProvider>> providers;
        // The first entry of data is the threshold and the last the key count, with the keys
        // between them. A 2-of-3 script gives five entries, and i runs from 1 to 3.
        for (size_t i = 1; i + 1 < data.size(); ++i) {
            const CPubKey pubkey(data[i]);
            providers.push_back(DeducePubkeyProvider(pubkey, provider));
        }
        // The result is multi() even if the script was made by sortedmulti(): the script fixes the
        // order of the keys but does not tell how it came about.
        return std::make_unique<MultisigDescriptor>(static_cast<int>(data[0][0]), std::move(providers));
    }
    if (txntype == TxoutType::SCRIPTHASH && ctx == DescriptorContext::TOP) {
        const uint160 hash(data[0]);
        CScript subscript;
        if (provider.LookupScript(ScriptId(hash), subscript)) {
            auto sub = DeduceScriptDescriptor(subscript, DescriptorContext::P2SH, provider);
            if (sub) return std::make_unique<SHDescriptor>(std::move(sub));
        }
    }
    if (txntype == TxoutType::WITNESS_V0_SCRIPTHASH && ctx != DescriptorContext::P2WSH) {
        ScriptId scriptid;
        // A script id is RIPEMD160 of the script's SHA256, and the witness program is that SHA256
        // already. One RIPEMD160 over it gives the id under which the expansion stored the script.
        CDigestRIPEMD160().Write(data[0].data(), data[0].size()).Finish(scriptid.begin());
        CScript subscript;
        if (provider.LookupScript(scriptid, subscript)) {
            auto sub = DeduceScriptDescriptor(subscript, DescriptorContext::P2WSH, provider);
            if (sub) return std::make_unique<WSHDescriptor>(std::move(sub));
        }
    }

    CTxDestination dest;
    if (DestinationFromScript(script, dest)) {
        // The address is used only if it leads back to this very script. Otherwise the descriptor
        // would stand for a different output, and raw() is used instead.
        if (ScriptForDestination(dest) == script) return std::make_unique<AddressDescriptor>(std::move(dest));
    }
    return std::make_unique<RawDescriptor>(script);
}

} // namespace

// Private keys in the text are added to out. The checksum step cuts sp down to the descriptor
// proper, and the parser must then use all of it: "pk(A)pk(B)" leaves text over and gives null.
std::unique_ptr<Descriptor> ParseDescriptorString(const std::string& descriptor, FlatSigningProvider& out, std::string& error, bool require_checksum)
{
    Span<const char> sp(descriptor.data(), descriptor.size());
    if (!VerifyDescriptorChecksum(sp, require_checksum, error)) return nullptr;
    auto ret = ParseDescriptorScript(sp, DescriptorContext::TOP, out, error);
    if (sp.size() == 0 && ret) return std::unique_ptr<Descriptor>(std::move(ret));
    return nullptr;
}

std::unique_ptr<Descriptor> MWEBDescriptorWithScanSecret(const Descriptor& desc, const SecretKey& scan_secret)
{
    // Returns null for a null secret or for a descriptor that is not mweb(). The new descriptor is
    // built from public text, so it holds no private spend key either.
    if (scan_secret.IsNull() || dynamic_cast<const MWEBDescriptor*>(&desc) == nullptr) return nullptr;
    // Descriptors are never copied: the spend key expression is read again from the public text.
    const std::string text = desc.ToDescriptorString();
    Span<const char> sp(text.data(), text.size());
    std::string error;
    // The printed text ends in a checksum, which this step removes; ConsumeCall then needs to see
    // "mweb(...)" and nothing after it.
    if (!VerifyDescriptorChecksum(sp, /*require_checksum=*/true, error)) return nullptr;
    if (!ConsumeCall("mweb", sp)) return nullptr;
    FlatSigningProvider unused;
    auto spend_key = ParsePubkey(0, sp, false, unused, error);
    if (!spend_key) return nullptr;
    return std::make_unique<MWEBDescriptor>(std::move(spend_key), scan_secret);
}

// A stealth address gives mweb() over its spend key, without a scan secret, so the result cannot
// be expanded as it is. Everything else is judged by its script.
std::unique_ptr<Descriptor> DeduceDescriptor(const DestinationAddr& addr, const SigningProvider& provider)
{
    if (addr.IsMWEB()) {
        const std::vector<uint8_t>& spend = addr.GetMWEBAddress().GetSpendPubKey().vec();
        const CPubKey pubkey(spend);
        return std::make_unique<MWEBDescriptor>(DeducePubkeyProvider(pubkey, provider), SecretKey());
    }
    return DeduceScriptDescriptor(addr.GetScript(), DescriptorContext::TOP, provider);
}
