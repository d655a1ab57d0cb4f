/*
 * Keeps a scan key and a spend key together as one address that can be compared, ordered and
 * streamed. Both byte forms put the scan key first, and the short accessors return the same
 * members as the long ones.
 */
#ifndef VORN_MW_MODELS_WALLET_STEALTHADDRESS_H
#define VORN_MW_MODELS_WALLET_STEALTHADDRESS_H

#include <mw/models/crypto/PublicKey.h>
#include <mw/traits/Serializable.h>

#include <memory>

// A pair of public keys: the scan key A and the spend key B.
class StealthAddress : public Traits::ISerializable
{
public:
    using CPtr = std::shared_ptr<const StealthAddress>;

    StealthAddress() = default;
    StealthAddress(PublicKey scan_pubkey, PublicKey spend_pubkey)
        : m_scan(std::move(scan_pubkey)), m_spend(std::move(spend_pubkey)) {}

    const PublicKey& A() const noexcept { return m_scan; }
    const PublicKey& B() const noexcept { return m_spend; }
    const PublicKey& GetScanPubKey() const noexcept { return m_scan; }
    const PublicKey& GetSpendPubKey() const noexcept { return m_spend; }

    bool operator==(const StealthAddress& rhs) const { return m_scan == rhs.m_scan && m_spend == rhs.m_spend; }
    bool operator!=(const StealthAddress& rhs) const { return !(*this == rhs); }
    bool operator<(const StealthAddress& rhs) const
    {
        // The spend key decides only between addresses that share a scan key, which keeps such
        // addresses next to each other when sorted.
        if (m_scan != rhs.m_scan) return m_scan < rhs.m_scan;
        return m_spend < rhs.m_spend;
    }

    std::vector<uint8_t> Serialized() const noexcept override
    {
        // Starts as a copy of the scan key's bytes and appends the spend key's, with no length or
        // separator between them.
        std::vector<uint8_t> out(m_scan.vec());
        out.insert(out.end(), m_spend.vec().begin(), m_spend.vec().end());
        return out;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        m_scan.Serialize(s);
        m_spend.Serialize(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // The keys must be read in the order written; swapping them would exchange their roles.
        m_scan.Unserialize(s);
        m_spend.Unserialize(s);
    }

private:
    PublicKey m_scan;
    PublicKey m_spend;
};

#endif // VORN_MW_MODELS_WALLET_STEALTHADDRESS_H
