/*
 * Ties an output to its creation height and its leaf number, and writes it in two separate ways.
 * Serialize and Unserialize handle the full record with fixed-width little-endian numbers.
 * WriteNetUtxo and WriteMwebUtxos build the form for peers, which leaves out the height, shortens
 * the leaf number to a CompactSize and lets the caller choose how much of the output follows.
 */
#ifndef VORN_MW_MODELS_TX_UTXO_H
#define VORN_MW_MODELS_TX_UTXO_H

#include <mw/common/Streams.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/tx/Output.h>
#include <mw/traits/Serializable.h>

#include <ios>
#include <memory>
#include <vector>

// An unspent MWEB output with the height it was created at and its leaf
// index in the output MMR.
class UTXO : public Traits::ISerializable
{
public:
    using CPtr = std::shared_ptr<const UTXO>;

    UTXO() = default;
    UTXO(int32_t block_height, mmr::LeafIndex leaf_idx, Output output)
        : m_blockHeight(block_height), m_leafIdx(std::move(leaf_idx)), m_output(std::move(output)) {}

    int32_t GetBlockHeight() const noexcept { return m_blockHeight; }
    const mmr::LeafIndex& GetLeafIndex() const noexcept { return m_leafIdx; }
    const Output& GetOutput() const noexcept { return m_output; }
    const mw::Hash& GetOutputID() const noexcept { return m_output.GetOutputID(); }
    const Commitment& GetCommitment() const noexcept { return m_output.GetCommitment(); }
    const PublicKey& GetReceiverPubKey() const noexcept { return m_output.GetReceiverPubKey(); }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }

    // Full form: 4-byte height, 8-byte leaf number, the output.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // Shifts work on the unsigned form; the cast back in Unserialize restores the sign.
        const uint32_t height = static_cast<uint32_t>(m_blockHeight);
        uint8_t buf[12];
        // Height 258 becomes 02 01 00 00 in bytes 0 to 3; the leaf number fills bytes 4 to 11.
        for (int i = 0; i < 4; ++i) buf[i] = static_cast<uint8_t>(height >> (8 * i));
        const uint64_t leaf = m_leafIdx.Get();
        for (int i = 0; i < 8; ++i) buf[4 + i] = static_cast<uint8_t>(leaf >> (8 * i));
        s.write(reinterpret_cast<const char*>(buf), sizeof(buf));
        m_output.Serialize(s);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        uint8_t buf[12];
        s.read(reinterpret_cast<char*>(buf), sizeof(buf));
        uint32_t height = 0;
        for (int i = 3; i >= 0; --i) height = (height << 8) | buf[i];
        uint64_t leaf = 0;
        // Starts at the last byte, the most significant one, and stops at 4, where the height's
        // bytes end.
        for (int i = 11; i >= 4; --i) leaf = (leaf << 8) | buf[i];
        m_blockHeight = static_cast<int32_t>(height);
        m_leafIdx = mmr::LeafIndex::At(leaf);
        m_output.Unserialize(s);
    }

private:
    int32_t m_blockHeight{0};
    mmr::LeafIndex m_leafIdx;
    Output m_output;
};

// Forms in which unspent outputs are served to peers.
enum : uint8_t {
    OUTPUT_FORMAT_FULL = 0,
    OUTPUT_FORMAT_ID = 1,
    OUTPUT_FORMAT_COMPACT = 2,
};

// Writes the leaf index (CompactSize) and the output in the chosen form.
template <typename Stream>
void WriteNetUtxo(Stream& s, uint8_t format, const UTXO& utxo)
{
    // Written before the format is looked at, so an unsupported format throws with this number
    // already on the stream.
    PutCompactSize(s, utxo.GetLeafIndex().Get());
    const Output& output = utxo.GetOutput();
    switch (format) {
    case OUTPUT_FORMAT_FULL:
        output.Serialize(s);
        break;
    case OUTPUT_FORMAT_ID:
        output.GetOutputID().Serialize(s);
        break;
    case OUTPUT_FORMAT_COMPACT:
        output.GetCommitment().Serialize(s);
        output.GetSenderPubKey().Serialize(s);
        output.GetReceiverPubKey().Serialize(s);
        output.GetOutputMessage().Serialize(s);
        // The compact form sends the hash of the range proof in place of the proof itself. The
        // proof pointer is dereferenced, so the output must carry one.
        output.GetRangeProof()->GetHash().Serialize(s);
        output.GetSignature().Serialize(s);
        break;
    default:
        throw std::ios_base::failure("Unsupported MWEB UTXO serialization format");
    }
}

// The "mwebutxos" reply after its fixed fields: the records, then the proof hashes.
template <typename Stream>
void WriteMwebUtxos(Stream& s, uint8_t format, const std::vector<UTXO::CPtr>& utxos, const std::vector<mw::Hash>& proof_hashes)
{
    PutCompactSize(s, utxos.size());
    // The pointers must not be null. The chosen format is not written here, so the reader has to
    // know it beforehand. With no records the stream gets a count of 0 and the format is never
    // examined.
    for (const UTXO::CPtr& utxo : utxos) WriteNetUtxo(s, format, *utxo);
    mw::ser::WriteList(s, proof_hashes, [](Stream& st, const mw::Hash& hash) { hash.Serialize(st); });
}

#endif // VORN_MW_MODELS_TX_UTXO_H
