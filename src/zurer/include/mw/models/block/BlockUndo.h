/*
 * Bundles the data for stepping back over one block and moves it to and from a stream. Serialize
 * and Unserialize mirror each other: a flag byte, the header if there is one, the spent outputs in
 * full, then the added outputs as ids only.
 */
#ifndef VORN_MW_MODELS_BLOCK_BLOCKUNDO_H
#define VORN_MW_MODELS_BLOCK_BLOCKUNDO_H

#include <mw/common/Streams.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/UTXO.h>
#include <mw/traits/Serializable.h>

#include <memory>
#include <vector>

namespace mw {

// What disconnecting one extension block needs: the previous header, the
// outputs the block spent and the ids of the outputs it created.
class BlockUndo : public Traits::ISerializable
{
public:
    using CPtr = std::shared_ptr<const BlockUndo>;

    BlockUndo() = default;
    BlockUndo(Header::CPtr prev_header, std::vector<UTXO> utxos_spent, std::vector<mw::Hash> utxos_added)
        : m_prevHeader(std::move(prev_header)), m_utxosSpent(std::move(utxos_spent)), m_utxosAdded(std::move(utxos_added)) {}

    const Header::CPtr& GetPreviousHeader() const noexcept { return m_prevHeader; }
    const std::vector<UTXO>& GetSpentUTXOs() const noexcept { return m_utxosSpent; }
    const std::vector<mw::Hash>& GetAddedUTXOs() const noexcept { return m_utxosAdded; }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // The flag comes first because the pointer may be null, as it is after default
        // construction; 0 means that no header bytes follow.
        mw::ser::WriteU8(s, m_prevHeader ? 1 : 0);
        if (m_prevHeader) m_prevHeader->Serialize(s);
        mw::ser::WriteList(s, m_utxosSpent, [](Stream& st, const UTXO& utxo) { utxo.Serialize(st); });
        mw::ser::WriteList(s, m_utxosAdded, [](Stream& st, const mw::Hash& id) { id.Serialize(st); });
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // Drops a header left from earlier use of this object, which would otherwise survive when
        // the flag is not 1.
        m_prevHeader.reset();
        if (mw::ser::ReadU8(s) == 1) m_prevHeader = ReadMwebHeader(s);
        // Spent outputs must be read before added ids, in the order Serialize wrote them.
        mw::ser::ReadList(s, m_utxosSpent, [](Stream& st, UTXO& utxo) { utxo.Unserialize(st); });
        mw::ser::ReadList(s, m_utxosAdded, [](Stream& st, mw::Hash& id) { id.Unserialize(st); });
    }

private:
    Header::CPtr m_prevHeader;
    std::vector<UTXO> m_utxosSpent;
    std::vector<mw::Hash> m_utxosAdded;
};

} // namespace mw

#endif // VORN_MW_MODELS_BLOCK_BLOCKUNDO_H
