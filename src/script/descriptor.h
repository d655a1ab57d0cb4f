// Output descriptors: checksums, key expressions, parsing, expansion and
// inference, plus the cache of derived extended public keys.
#ifndef VORN_SCRIPT_DESCRIPTOR_H
#define VORN_SCRIPT_DESCRIPTOR_H

#include <pubkey.h>
#include <span.h>

#include <cstdint>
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

/** One step of the descriptor checksum's BCH code over a 40-bit state. */
uint64_t DescriptorPolyMod(uint64_t c, int val);

/** The 8-character checksum of a descriptor text; empty when it holds a character outside the input set. */
std::string ComputeDescriptorChecksum(Span<const char> span);

/**
 * Checks the "#checksum" suffix of a descriptor text. On success the span is
 * narrowed to the text before the "#" and checksum_out (when given) receives
 * the computed checksum; on failure error is set and nothing else changes.
 */
bool VerifyDescriptorChecksum(Span<const char>& sp, bool require_checksum, std::string& error, std::string* checksum_out = nullptr);

/** The checksum of a descriptor text (with or without one appended); empty when invalid. */
std::string DescriptorChecksumOf(const std::string& descriptor);

/** Parses the derivation steps of every piece after the first, appending them to out. */
bool ParseDescriptorKeyPath(const std::vector<Span<const char>>& split, std::vector<uint32_t>& out, std::string& error);

#endif // VORN_SCRIPT_DESCRIPTOR_H
