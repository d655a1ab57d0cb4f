// Output descriptors: checksums, key expressions, parsing, expansion and
// inference, plus the cache of derived extended public keys.
#ifndef VORN_SCRIPT_DESCRIPTOR_H
#define VORN_SCRIPT_DESCRIPTOR_H

#include <mw/models/crypto/SecretKey.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/standard.h>
#include <script/signingprovider.h>
#include <span.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

using ExtPubKeyMap = std::unordered_map<uint32_t, CExtPubKey>;

/**
 * Extended public keys recorded while expanding a descriptor, so that it can
 * be expanded again without private keys. Keyed by the index of the key
 * expression within its descriptor.
 */
class DescriptorCache
{
    //! Hardened ranged expressions: key index -> position -> derived key.
    std::unordered_map<uint32_t, ExtPubKeyMap> m_derived;
    //! Other extended-key expressions: key index -> parent of the ranged step.
    ExtPubKeyMap m_parents;

public:
    void StoreParentXpub(uint32_t key_index, const CExtPubKey& xpub);
    bool LookupParentXpub(uint32_t key_index, CExtPubKey& xpub) const;
    void StoreDerivedXpub(uint32_t key_index, uint32_t pos, const CExtPubKey& xpub);
    bool LookupDerivedXpub(uint32_t key_index, uint32_t pos, CExtPubKey& xpub) const;

    ExtPubKeyMap ParentXpubs() const;
    std::unordered_map<uint32_t, ExtPubKeyMap> DerivedXpubs() const;
};

/** One key expression of a descriptor. */
struct PubkeyProvider {
protected:
    //! Index of the expression within its descriptor; the cache files its keys under it.
    uint32_t m_key_index;

public:
    explicit PubkeyProvider(uint32_t key_index) : m_key_index(key_index) {}
    virtual ~PubkeyProvider() = default;

    /** The public key and its origin at pos. On false the outputs are untouched. */
    virtual bool GetPubKey(int pos, const SigningProvider& arg, CPubKey& key, KeyOriginInfo& info, const DescriptorCache* read_cache = nullptr, DescriptorCache* write_cache = nullptr) = 0;
    virtual bool IsRanged() const = 0;
    /** Size of the serialized public key (33 for extended keys). */
    virtual size_t PubKeyLength() const = 0;
    virtual std::string ToPublicText() const = 0;
    /** The text with the private key from arg; false when it is not there. */
    virtual bool ToPrivateText(const SigningProvider& arg, std::string& out) const = 0;
    virtual bool GetPrivateKey(int pos, const SigningProvider& arg, CKey& key) const = 0;
};

/** Parses one key expression, optionally preceded by a key origin. */
std::unique_ptr<PubkeyProvider> ParsePubkey(uint32_t key_index, const Span<const char>& sp, bool permit_uncompressed, FlatSigningProvider& out, std::string& error);

/** Interface of every output descriptor. Descriptors are immutable apart from
 *  the memo of derived parent keys inside extended-key expressions. */
struct Descriptor {
    virtual ~Descriptor() = default;

    /** Whether the outputs depend on the position. */
    virtual bool IsRanged() const = 0;
    /** Whether a signer holding the private keys could solve every output. */
    virtual bool CanSolve() const = 0;
    /** The public text with its checksum. */
    virtual std::string ToDescriptorString() const = 0;
    /** False only for combo(), whose outputs are of several types. */
    virtual bool IsSingleType() const = 0;
    /** The text with private keys from provider, with checksum; false when a key is missing. */
    virtual bool ToPrivateDescriptorString(const SigningProvider& provider, std::string& out) const = 0;
    /** The outputs at pos; derived keys go into write_cache when given. */
    virtual bool ExpandOutputs(int pos, const SigningProvider& provider, std::vector<DestinationAddr>& output_scripts, FlatSigningProvider& out, DescriptorCache* write_cache = nullptr) const = 0;
    /** The outputs at pos, using only keys from read_cache. */
    virtual bool ExpandOutputsFromCache(int pos, const DescriptorCache& read_cache, std::vector<DestinationAddr>& output_scripts, FlatSigningProvider& out) const = 0;
    /** Adds the private keys of the key expressions at pos to out. */
    virtual void ExpandPrivateKeys(int pos, const SigningProvider& provider, FlatSigningProvider& out) const = 0;
    /** The output type of the outputs, if there is a single one. */
    virtual std::optional<OutputType> GetOutputType() const = 0;
};

/**
 * Parses a descriptor text. Private keys met go into out. On failure
 * returns nullptr and sets error (except for stray trailing text).
 */
std::unique_ptr<Descriptor> ParseDescriptorString(const std::string& descriptor, FlatSigningProvider& out, std::string& error, bool require_checksum = false);

/** The most specific descriptor for an output, using what provider knows. */
std::unique_ptr<Descriptor> DeduceDescriptor(const DestinationAddr& addr, const SigningProvider& provider);

/**
 * The mweb() descriptor desc (same text, same spend key expression) with
 * scan_secret as the scan secret of its stealth addresses. nullptr when desc
 * is not a top-level mweb() or scan_secret is all zero. The text has no place
 * for the secret, so its owner keeps it and supplies it again after parsing.
 */
std::unique_ptr<Descriptor> MWEBDescriptorWithScanSecret(const Descriptor& desc, const SecretKey& scan_secret);

/** One step of the descriptor checksum's BCH code over a 40-bit state. */
uint64_t DescriptorPolyMod(uint64_t c, int val);

/** The 8-character checksum of a descriptor text; empty when it holds a character outside the input set. */
std::string ComputeDescriptorChecksum(Span<const char> span);

/**
 * Checks the "#checksum" suffix of a descriptor text. On success the span is
 * narrowed to the text before the "#" and checksum_out (when given) receives
 * the computed checksum; on failure error is set and nothing else changes.
 */
[[nodiscard]] bool VerifyDescriptorChecksum(Span<const char>& sp, bool require_checksum, std::string& error, std::string* checksum_out = nullptr);

/** The checksum of a descriptor text (with or without one appended); empty when invalid. */
std::string DescriptorChecksumOf(const std::string& descriptor);

/** Parses the derivation steps of every piece after the first, appending them to out. */
[[nodiscard]] bool ParseDescriptorKeyPath(const std::vector<Span<const char>>& split, std::vector<uint32_t>& out, std::string& error);

#endif // VORN_SCRIPT_DESCRIPTOR_H
