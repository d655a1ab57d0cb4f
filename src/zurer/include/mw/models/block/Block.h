/*
 * Joins a header and a body into one block and reads the pair back from a stream. The header is
 * shared through a pointer to const and the body is held by value; accessors such as GetHeight and
 * GetInputs pass through to one of the two. The id is the hash cached in the header, so Block
 * computes none itself.
 */
#ifndef VORN_MW_MODELS_BLOCK_BLOCK_H
#define VORN_MW_MODELS_BLOCK_BLOCK_H

#include <mw/models/block/Header.h>
#include <mw/models/tx/TxBody.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <memory>
#include <stdexcept>

namespace mw {

// An extension block: a header and a body. Its id is the header's hash.
class Block : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const Block>;

    Block(Header::CPtr header, TxBody body)
        : m_header(header ? std::move(header) : throw std::invalid_argument("header != nullptr")),
          m_body(std::move(body)) {}

    const Header::CPtr& GetHeader() const noexcept { return m_header; }
    const TxBody& GetTxBody() const noexcept { return m_body; }
    const std::vector<Input>& GetInputs() const noexcept { return m_body.GetInputs(); }
    const std::vector<Output>& GetOutputs() const noexcept { return m_body.GetOutputs(); }
    const std::vector<Kernel>& GetKernels() const noexcept { return m_body.GetKernels(); }
    int32_t GetHeight() const noexcept { return m_header->GetHeight(); }
    const BlindingFactor& GetKernelOffset() const noexcept { return m_header->GetKernelOffset(); }
    const BlindingFactor& GetStealthOffset() const noexcept { return m_header->GetStealthOffset(); }
    const mw::Hash& GetHash() const noexcept override { return m_header->GetHash(); }

    std::string Format() const override { return "Block(" + GetHash().ToHex() + ")"; }
    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // Header first, then body, with nothing written in between. ReadMwebBlock reads in the
        // same order, so a change here must be made there too.
        m_header->Serialize(s);
        m_body.Serialize(s);
    }

private:
    Header::CPtr m_header;
    TxBody m_body;
};

// Reads a header and a body. A block without kernels is accepted here; the
// block rules decide about it.
template <typename Stream>
Block::CPtr ReadMwebBlock(Stream& s)
{
    Header::CPtr header = ReadMwebHeader(s);
    TxBody body;
    body.Unserialize(s);
    return std::make_shared<const Block>(std::move(header), std::move(body));
}

} // namespace mw

#endif // VORN_MW_MODELS_BLOCK_BLOCK_H
