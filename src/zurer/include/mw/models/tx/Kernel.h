/*
 * Models a transaction kernel whose optional parts are announced by a feature byte, and caches a
 * BLAKE3 hash of its serialized form as its id. The constructor checks that features and parts
 * agree, then hashes; the stream reader instead picks the parts by the bits and refuses empty
 * lists, which leads to the same agreement. WriteFields and ReadMwebKernel mirror each other field
 * by field, so a change of order or condition in one has to be made in the other, and it changes
 * kernel ids.
 */
#ifndef VORN_MW_MODELS_TX_KERNEL_H
#define VORN_MW_MODELS_TX_KERNEL_H

#include <amount.h>
#include <mw/common/Streams.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/traits/Committed.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Serializable.h>

#include <fmt/format.h>

#include <ios>
#include <optional>
#include <stdexcept>
#include <vector>

// Masks for the feature byte, one per optional part. A kernel with a fee and a lock height carries
// 0x01 | 0x08 = 0x09.
enum class KernelFeature : uint8_t {
    Fee = 0x01,
    PegIn = 0x02,
    PegOut = 0x04,
    HeightLock = 0x08,
    StealthExcess = 0x10,
    ExtraData = 0x20,
};

// Carries the fee, peg-ins, peg-outs, lock height and the signature that
// balances a transaction. Bits 0x40 and 0x80 are kept as read.
class Kernel : public Traits::ICommitted, public Traits::IHashable, public Traits::ISerializable
{
public:
    // Leaves features at 0 with no optional parts, and m_hash at its default value rather than the
    // hash of these fields.
    Kernel() = default;
    Kernel(uint8_t features,
           std::optional<CAmount> fee,
           std::optional<CAmount> pegin,
           std::vector<PegOutCoin> pegouts,
           std::optional<int32_t> lock_height,
           std::optional<PublicKey> stealth_excess,
           std::vector<uint8_t> extra_data,
           Commitment excess,
           Signature signature)
        : m_features(features),
          m_fee(fee),
          m_pegin(pegin),
          m_pegouts(std::move(pegouts)),
          m_lockHeight(lock_height),
          m_stealthExcess(std::move(stealth_excess)),
          m_extraData(std::move(extra_data)),
          m_excess(std::move(excess)),
          m_signature(std::move(signature))
    {
        // Has to pass before hashing: the writer goes by presence and the reader by bits, so a
        // mismatch would give bytes that do not read back as this kernel.
        if (!FeaturesMatchContents()) throw std::invalid_argument("Kernel features do not match its contents");
        m_hash = HashSerializedBlake3(*this);
    }

    uint8_t GetFeatures() const noexcept { return m_features; }
    bool IsSet(KernelFeature feature) const noexcept { return (m_features & static_cast<uint8_t>(feature)) != 0; }

    // Each feature bit is set exactly when its part is present (the lists: non-empty).
    bool FeaturesMatchContents() const noexcept
    {
        // Compares each bit with the presence of its part, in both directions. Features 0x03 need
        // a fee and a peg-in and nothing else. Bits 0x40 and 0x80 are not looked at, so 0x41 with
        // just a fee also matches.
        return IsSet(KernelFeature::Fee) == m_fee.has_value() &&
               IsSet(KernelFeature::PegIn) == m_pegin.has_value() &&
               IsSet(KernelFeature::PegOut) == !m_pegouts.empty() &&
               IsSet(KernelFeature::HeightLock) == m_lockHeight.has_value() &&
               IsSet(KernelFeature::StealthExcess) == m_stealthExcess.has_value() &&
               IsSet(KernelFeature::ExtraData) == !m_extraData.empty();
    }

    const std::optional<CAmount>& GetFee() const noexcept { return m_fee; }
    const std::optional<CAmount>& GetPegIn() const noexcept { return m_pegin; }
    const std::vector<PegOutCoin>& GetPegOuts() const noexcept { return m_pegouts; }
    const std::optional<int32_t>& GetLockHeight() const noexcept { return m_lockHeight; }
    const std::optional<PublicKey>& GetStealthExcess() const noexcept { return m_stealthExcess; }
    const std::vector<uint8_t>& GetExtraData() const noexcept { return m_extraData; }
    const Commitment& GetExcess() const noexcept { return m_excess; }
    const Commitment& GetCommitment() const noexcept override { return m_excess; }
    const Signature& GetSignature() const noexcept { return m_signature; }
    // The id is the cached hash of the full serialized kernel, signature included, so two kernels
    // differing just in signature have different ids.
    const mw::Hash& GetKernelID() const noexcept { return m_hash; }
    const mw::Hash& GetHash() const noexcept override { return m_hash; }

    bool HasPegIn() const noexcept { return m_pegin.has_value(); }
    bool HasPegOut() const noexcept { return !m_pegouts.empty(); }
    bool HasStealthExcess() const noexcept { return m_stealthExcess.has_value(); }

    // Compares ids instead of fields, which keeps it cheap however many peg-outs there are.
    bool operator==(const Kernel& rhs) const noexcept { return m_hash == rhs.m_hash; }
    bool operator!=(const Kernel& rhs) const noexcept { return !(*this == rhs); }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }

    // "kern(kernel_id:..., commit:..., pegin: N, pegout: N, fee: N)"
    std::string Print() const
    {
        // Wide enough for any amounts a peer can put in a kernel.
        __int128 pegout_total = 0;
        for (const PegOutCoin& pegout : m_pegouts) pegout_total += pegout.GetAmount();
        // Absent amounts print as 0, so the text does not tell a missing fee from a fee of zero.
        return fmt::format("kern(kernel_id:{}, commit:{}, pegin: {}, pegout: {}, fee: {})",
                           m_hash.ToHex(), m_excess.ToHex(), m_pegin.value_or(0), pegout_total, m_fee.value_or(0));
    }

    // Optional parts are written by presence, which matches the features
    // byte for every kernel the reader accepts.
    template <typename Stream>
    void WriteFields(Stream& s) const
    {
        // Goes first because the reader needs it to know which parts follow.
        mw::ser::WriteU8(s, m_features);
        // Tests presence, not value: a fee of 0 is still written, as its bit is set.
        if (m_fee) mw::ser::WriteVarInt(s, *m_fee);
        if (m_pegin) mw::ser::WriteVarInt(s, *m_pegin);
        if (!m_pegouts.empty()) {
            mw::ser::WriteList(s, m_pegouts, [](Stream& st, const PegOutCoin& coin) { coin.Serialize(st); });
        }
        // From here on the order stays fixed too: lock height, stealth excess, extra data, then
        // the excess and signature that each kernel has.
        if (m_lockHeight) mw::ser::WriteVarInt(s, *m_lockHeight);
        if (m_stealthExcess) m_stealthExcess->Serialize(s);
        if (!m_extraData.empty()) mw::ser::WriteBytes(s, m_extraData);
        m_excess.Serialize(s);
        m_signature.Serialize(s);
    }

    template <typename Stream>
    void Serialize(Stream& s) const { WriteFields(s); }

    // Defined below the class, after the reader it forwards to.
    template <typename Stream>
    void Unserialize(Stream& s);

private:
    // The reader fills the private fields directly and sets the hash itself, without going through
    // the constructor.
    template <typename Stream>
    friend void ReadMwebKernel(Stream& s, Kernel& kernel);

    uint8_t m_features{0};
    std::optional<CAmount> m_fee;
    std::optional<CAmount> m_pegin;
    std::vector<PegOutCoin> m_pegouts;
    std::optional<int32_t> m_lockHeight;
    std::optional<PublicKey> m_stealthExcess;
    std::vector<uint8_t> m_extraData;
    Commitment m_excess;
    Signature m_signature;
    // Derived from the other fields and not serialized; code that changes one of them must
    // recompute it, as the constructor and the reader do.
    mw::Hash m_hash;
};

// Reads one kernel, taking the optional parts by the features bits. A bit
// whose list-like part (peg-outs, extra data) comes out empty is refused:
// such a kernel would be written back without that part, under another id.
template <typename Stream>
void ReadMwebKernel(Stream& s, Kernel& kernel)
{
    // The old parts are dropped before anything else is read, because a part whose bit is clear is
    // skipped below and would otherwise survive from an earlier use of the object.
    kernel.m_features = mw::ser::ReadU8(s);
    kernel.m_fee.reset();
    kernel.m_pegin.reset();
    kernel.m_pegouts.clear();
    kernel.m_lockHeight.reset();
    kernel.m_stealthExcess.reset();
    kernel.m_extraData.clear();

    // Parts are taken in the order WriteFields puts them. For features 0x05 that is the fee, then
    // the peg-out list, then straight on to the excess.
    if (kernel.IsSet(KernelFeature::Fee)) kernel.m_fee = mw::ser::ReadVarIntAs<CAmount>(s);
    if (kernel.IsSet(KernelFeature::PegIn)) kernel.m_pegin = mw::ser::ReadVarIntAs<CAmount>(s);
    if (kernel.IsSet(KernelFeature::PegOut)) {
        mw::ser::ReadList(s, kernel.m_pegouts, [](Stream& st, PegOutCoin& coin) {
            coin.Unserialize(st);
            // Checked per coin while the list is being read, so the first peg-out without a script
            // ends the read.
            if (coin.GetScriptPubKey().empty()) {
                throw std::ios_base::failure("Pegout scriptPubKey must not be empty");
            }
        });
        // With the bit set and a list of zero coins, WriteFields would skip the list but keep the
        // bit, and the bytes would no longer match.
        if (kernel.m_pegouts.empty()) throw std::ios_base::failure("Kernel features do not match its contents");
    }
    if (kernel.IsSet(KernelFeature::HeightLock)) kernel.m_lockHeight = mw::ser::ReadVarIntAs<int32_t>(s);
    if (kernel.IsSet(KernelFeature::StealthExcess)) {
        PublicKey excess;
        excess.Unserialize(s);
        kernel.m_stealthExcess = std::move(excess);
    }
    if (kernel.IsSet(KernelFeature::ExtraData)) {
        mw::ser::ReadBytes(s, kernel.m_extraData);
        // Same rule as for peg-outs: the bit promises at least one byte.
        if (kernel.m_extraData.empty()) throw std::ios_base::failure("Kernel features do not match its contents");
    }
    kernel.m_excess.Unserialize(s);
    kernel.m_signature.Unserialize(s);
    // Hashes by serializing the kernel again, so it has to follow the last field. The refusals
    // above ensure that features and parts agree by now.
    kernel.m_hash = HashSerializedBlake3(kernel);
}

template <typename Stream>
void Kernel::Unserialize(Stream& s)
{
    ReadMwebKernel(s, *this);
}

#endif // VORN_MW_MODELS_TX_KERNEL_H
