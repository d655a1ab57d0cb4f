/*
 * Pairs an amount with the script it is paid to, and gives such pairs a total order so that they
 * can be sorted. On the stream the amount comes first as a variable-length integer, followed by
 * the script's length and its raw bytes.
 */
#ifndef VORN_MW_MODELS_TX_PEGOUTCOIN_H
#define VORN_MW_MODELS_TX_PEGOUTCOIN_H

#include <amount.h>
#include <mw/common/Hex.h>
#include <mw/common/Streams.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>
#include <script/script.h>

#include <fmt/format.h>

#include <algorithm>

// Coins leaving the extension block to a base-chain script.
class PegOutCoin : public Traits::ISerializable, public Traits::IPrintable
{
public:
    PegOutCoin() = default;
    PegOutCoin(CAmount amount, CScript script_pubkey) : m_amount(amount), m_scriptPubKey(std::move(script_pubkey)) {}

    CAmount GetAmount() const noexcept { return m_amount; }
    const CScript& GetScriptPubKey() const noexcept { return m_scriptPubKey; }

    bool operator==(const PegOutCoin& rhs) const noexcept
    {
        return m_amount == rhs.m_amount && m_scriptPubKey == rhs.m_scriptPubKey;
    }
    bool operator!=(const PegOutCoin& rhs) const noexcept { return !(*this == rhs); }
    // By amount, then by script: shorter first, then byte-wise.
    bool operator<(const PegOutCoin& rhs) const noexcept
    {
        if (m_amount != rhs.m_amount) return m_amount < rhs.m_amount;
        // Length decides before content: the one-byte script ff sorts before the two-byte script
        // 00 01, which a plain byte-wise comparison would put the other way round. Two coins rank
        // as equivalent exactly when amount and script bytes agree.
        if (m_scriptPubKey.size() != rhs.m_scriptPubKey.size()) return m_scriptPubKey.size() < rhs.m_scriptPubKey.size();
        return std::lexicographical_compare(m_scriptPubKey.begin(), m_scriptPubKey.end(),
                                            rhs.m_scriptPubKey.begin(), rhs.m_scriptPubKey.end());
    }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }
    std::string Format() const override
    {
        return fmt::format("PegOutCoin(scriptPubKey:{}, amount:{})",
                           mw::ToHexString(m_scriptPubKey.data(), m_scriptPubKey.size()), m_amount);
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        mw::ser::WriteVarInt(s, m_amount);
        PutCompactSize(s, m_scriptPubKey.size());
        // An empty script is just its zero length, with no write call after it.
        if (!m_scriptPubKey.empty()) s.write(reinterpret_cast<const char*>(m_scriptPubKey.data()), m_scriptPubKey.size());
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_amount = mw::ser::ReadVarIntAs<CAmount>(s);
        std::vector<uint8_t> script;
        // Takes the length prefix and the bytes that Serialize wrote with PutCompactSize and
        // write.
        mw::ser::ReadBytes(s, script);
        // The iterator constructor copies the bytes as they are, adding no push opcode.
        m_scriptPubKey = CScript(script.begin(), script.end());
    }

private:
    CAmount m_amount{0};
    CScript m_scriptPubKey;
};

#endif // VORN_MW_MODELS_TX_PEGOUTCOIN_H
