/*
 * Holds the per-block commitments together with a hash computed once, when the object is built,
 * and then handed out by reference. Both constructors and ReadMwebHeader finish by hashing the
 * serialized fields, and there are no setters, so the cached hash keeps matching them. Equality,
 * printing and the id of a Block rest on that hash.
 */
#ifndef VORN_MW_MODELS_BLOCK_HEADER_H
#define VORN_MW_MODELS_BLOCK_HEADER_H

#include <mw/common/Streams.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Hash.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <memory>

namespace mw {

// Commitments of one extension block to the MWEB state after it. Its hash
// is the MWEB block hash.
class Header : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const Header>;

    // The member initializers have run by now, so this hashes a height of 0, default roots and
    // offsets and counts of 0.
    Header() { m_hash = HashSerializedBlake3(*this); }
    Header(int32_t height,
           mw::Hash output_root,
           mw::Hash kernel_root,
           mw::Hash leaf_root,
           BlindingFactor kernel_offset,
           BlindingFactor stealth_offset,
           uint64_t num_txos,
           uint64_t num_kernels)
        : m_height(height),
          m_outputRoot(std::move(output_root)),
          m_kernelRoot(std::move(kernel_root)),
          m_leafsetRoot(std::move(leaf_root)),
          m_kernelOffset(std::move(kernel_offset)),
          m_stealthOffset(std::move(stealth_offset)),
          m_outputMMRSize(num_txos),
          m_kernelMMRSize(num_kernels)
    {
        // Must stay in the body: the hash covers the serialized fields, which are set only once
        // the initializer list is done.
        m_hash = HashSerializedBlake3(*this);
    }

    int32_t GetHeight() const noexcept { return m_height; }
    const mw::Hash& GetOutputRoot() const noexcept { return m_outputRoot; }
    const mw::Hash& GetKernelRoot() const noexcept { return m_kernelRoot; }
    const mw::Hash& GetLeafsetRoot() const noexcept { return m_leafsetRoot; }
    const BlindingFactor& GetKernelOffset() const noexcept { return m_kernelOffset; }
    const BlindingFactor& GetStealthOffset() const noexcept { return m_stealthOffset; }
    uint64_t GetNumTXOs() const noexcept { return m_outputMMRSize; }
    uint64_t GetNumKernels() const noexcept { return m_kernelMMRSize; }
    const mw::Hash& GetHash() const noexcept override { return m_hash; }

    // Compares the cached hashes, not the fields, so a field left out of Serialize would also be
    // ignored here.
    bool operator==(const Header& rhs) const noexcept { return m_hash == rhs.m_hash; }
    bool operator!=(const Header& rhs) const noexcept { return !(*this == rhs); }

    std::string Format() const override { return m_hash.ToHex(); }
    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // The field order fixes both the stream format and the block hash; reordering changes
        // every header's hash and breaks ReadMwebHeader. m_hash is not written, as it is derived
        // from the rest.
        mw::ser::WriteVarInt(s, m_height);
        m_outputRoot.Serialize(s);
        m_kernelRoot.Serialize(s);
        m_leafsetRoot.Serialize(s);
        m_kernelOffset.Serialize(s);
        m_stealthOffset.Serialize(s);
        mw::ser::WriteVarInt(s, m_outputMMRSize);
        mw::ser::WriteVarInt(s, m_kernelMMRSize);
    }

private:
    template <typename Stream>
    friend Header::CPtr ReadMwebHeader(Stream& s);

    int32_t m_height{0};
    mw::Hash m_outputRoot;
    mw::Hash m_kernelRoot;
    mw::Hash m_leafsetRoot;
    BlindingFactor m_kernelOffset;
    BlindingFactor m_stealthOffset;
    // Despite the name this is the num_txos count given to the constructor, not a number of nodes;
    // an MMR with 3 leaves has 4 nodes.
    uint64_t m_outputMMRSize{0};
    uint64_t m_kernelMMRSize{0};
    mw::Hash m_hash;
};

template <typename Stream>
Header::CPtr ReadMwebHeader(Stream& s)
{
    // Created non-const so that the fields can be filled in; the return converts it to a pointer
    // to const, after which callers can only read it.
    auto header = std::make_shared<Header>();
    header->m_height = mw::ser::ReadVarIntAs<int32_t>(s);
    header->m_outputRoot.Unserialize(s);
    header->m_kernelRoot.Unserialize(s);
    header->m_leafsetRoot.Unserialize(s);
    header->m_kernelOffset.Unserialize(s);
    header->m_stealthOffset.Unserialize(s);
    header->m_outputMMRSize = mw::ser::ReadVarIntAs<uint64_t>(s);
    header->m_kernelMMRSize = mw::ser::ReadVarIntAs<uint64_t>(s);
    // Replaces the hash that the default constructor took over the empty fields. It has to follow
    // the last read, or the header would carry an id that does not belong to its contents.
    header->m_hash = HashSerializedBlake3(*header);
    return header;
}

} // namespace mw

#endif // VORN_MW_MODELS_BLOCK_HEADER_H
