/*
 * Joins a body with its two offsets and caches a hash over the serialized whole. The constructors
 * compute that hash, and ReadMwebTransaction, a friend, fills the private members from a stream
 * and computes it again. The accessors are const and readers get a pointer to const, so the cached
 * hash stays in step with the contents. Equality rests on it alone.
 */
#ifndef VORN_MW_MODELS_TX_TRANSACTION_H
#define VORN_MW_MODELS_TX_TRANSACTION_H

#include <mw/common/Streams.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/tx/TxBody.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <ios>
#include <memory>

namespace mw {

// An MWEB transaction: a body with its kernel and stealth offsets.
class Transaction : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const Transaction>;

    // Even an empty transaction gets the hash of its serialized form, so the hash is never left
    // unset.
    Transaction() { m_hash = HashSerializedBlake3(*this); }
    Transaction(BlindingFactor kernel_offset, BlindingFactor stealth_offset, TxBody body)
        : m_kernelOffset(std::move(kernel_offset)), m_stealthOffset(std::move(stealth_offset)), m_body(std::move(body))
    {
        m_hash = HashSerializedBlake3(*this);
    }

    const BlindingFactor& GetKernelOffset() const noexcept { return m_kernelOffset; }
    const BlindingFactor& GetStealthOffset() const noexcept { return m_stealthOffset; }
    const TxBody& GetBody() const noexcept { return m_body; }
    const std::vector<Input>& GetInputs() const noexcept { return m_body.GetInputs(); }
    const std::vector<Output>& GetOutputs() const noexcept { return m_body.GetOutputs(); }
    const std::vector<Kernel>& GetKernels() const noexcept { return m_body.GetKernels(); }
    const mw::Hash& GetHash() const noexcept override { return m_hash; }

    bool operator==(const Transaction& rhs) const noexcept { return m_hash == rhs.m_hash; }
    bool operator!=(const Transaction& rhs) const noexcept { return !(*this == rhs); }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }
    std::string Format() const override { return "Tx(" + m_hash.ToHex() + ")"; }

    // "tx(hash:..., offset:..., kernels:[...], inputs:[...], outputs:[...])"
    std::string Print() const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // This order defines the hash as well as the stream format; changing it changes both, and
        // ReadMwebTransaction has to follow.
        m_kernelOffset.Serialize(s);
        m_stealthOffset.Serialize(s);
        m_body.Serialize(s);
    }

private:
    template <typename Stream>
    friend Transaction::CPtr ReadMwebTransaction(Stream& s);

    BlindingFactor m_kernelOffset;
    BlindingFactor m_stealthOffset;
    TxBody m_body;
    mw::Hash m_hash;
};

// Reads a transaction; one without kernels is refused after it was read whole.
template <typename Stream>
Transaction::CPtr ReadMwebTransaction(Stream& s)
{
    // Created non-const so that the members can be filled; the return converts it to a pointer to
    // const.
    auto tx = std::make_shared<Transaction>();
    tx->m_kernelOffset.Unserialize(s);
    tx->m_stealthOffset.Unserialize(s);
    tx->m_body.Unserialize(s);
    // Replaces the hash of the empty transaction that the default constructor stored; it has to
    // follow the three reads.
    tx->m_hash = HashSerializedBlake3(*tx);
    // By now the stream stands behind the transaction's last byte, so a caller that catches this
    // failure can tell where the next data begins.
    if (tx->GetKernels().empty()) throw std::ios_base::failure("Transaction requires at least one kernel");
    return tx;
}

} // namespace mw

#endif // VORN_MW_MODELS_TX_TRANSACTION_H
