/*
 * Pairs an amount with the hash of the kernel that brings it in, as a plain value that can be
 * compared, printed and streamed. The amount goes first as a variable-length integer, then the
 * kernel hash, and reading follows the same order.
 */
#ifndef VORN_MW_MODELS_TX_PEGINCOIN_H
#define VORN_MW_MODELS_TX_PEGINCOIN_H

#include <amount.h>
#include <mw/common/Streams.h>
#include <mw/models/crypto/Hash.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <fmt/format.h>

// Coins entering the extension block, named by the kernel that carries them.
class PegInCoin : public Traits::ISerializable, public Traits::IPrintable
{
public:
    PegInCoin() = default;
    PegInCoin(CAmount amount, mw::Hash kernel_id) : m_amount(amount), m_kernelID(std::move(kernel_id)) {}

    CAmount GetAmount() const noexcept { return m_amount; }
    const mw::Hash& GetKernelID() const noexcept { return m_kernelID; }

    // Both parts count: the same amount under another kernel is a different peg-in.
    bool operator==(const PegInCoin& rhs) const noexcept { return m_amount == rhs.m_amount && m_kernelID == rhs.m_kernelID; }
    bool operator!=(const PegInCoin& rhs) const noexcept { return !(*this == rhs); }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }
    std::string Format() const override
    {
        return fmt::format("PegInCoin(kernel_id: {}, amount: {})", m_kernelID.ToHex(), m_amount);
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        mw::ser::WriteVarInt(s, m_amount);
        m_kernelID.Serialize(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // The amount has no fixed width, so it must be decoded before the start of the kernel hash
        // is known.
        m_amount = mw::ser::ReadVarIntAs<CAmount>(s);
        m_kernelID.Unserialize(s);
    }

private:
    CAmount m_amount{0};
    mw::Hash m_kernelID;
};

#endif // VORN_MW_MODELS_TX_PEGINCOIN_H
