/*
 * Keeps the three lists of a transaction or block and moves them to and from a stream. Free helper
 * templates handle one list each, passing a per-element function to the shared list writer or
 * reader, and TxBody calls them in a fixed order: inputs, outputs, kernels. The class neither
 * sorts nor checks its lists, so they keep the order they were given.
 */
#ifndef VORN_MW_MODELS_TX_TXBODY_H
#define VORN_MW_MODELS_TX_TXBODY_H

#include <mw/common/Streams.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/traits/Serializable.h>

#include <memory>
#include <vector>

template <typename Stream>
void WriteMwebInputs(Stream& s, const std::vector<Input>& inputs)
{
    mw::ser::WriteList(s, inputs, [](Stream& st, const Input& input) { input.Serialize(st); });
}

template <typename Stream>
void WriteMwebOutputs(Stream& s, const std::vector<Output>& outputs)
{
    mw::ser::WriteList(s, outputs, [](Stream& st, const Output& output) { output.Serialize(st); });
}

template <typename Stream>
void WriteMwebKernels(Stream& s, const std::vector<Kernel>& kernels)
{
    // Kernels are written through WriteFields, unlike inputs and outputs, which use Serialize;
    // ReadMwebKernel is the reading side.
    mw::ser::WriteList(s, kernels, [](Stream& st, const Kernel& kernel) { kernel.WriteFields(st); });
}

template <typename Stream>
void ReadMwebInputs(Stream& s, std::vector<Input>& inputs)
{
    mw::ser::ReadList(s, inputs, [](Stream& st, Input& input) { input.Unserialize(st); });
}

template <typename Stream>
void ReadMwebOutputs(Stream& s, std::vector<Output>& outputs)
{
    mw::ser::ReadList(s, outputs, [](Stream& st, Output& output) { output.Unserialize(st); });
}

template <typename Stream>
void ReadMwebKernels(Stream& s, std::vector<Kernel>& kernels)
{
    mw::ser::ReadList(s, kernels, [](Stream& st, Kernel& kernel) { ReadMwebKernel(st, kernel); });
}

// The inputs, outputs and kernels of a transaction or block.
class TxBody : public Traits::ISerializable
{
public:
    using CPtr = std::shared_ptr<const TxBody>;

    TxBody() = default;
    TxBody(std::vector<Input> inputs, std::vector<Output> outputs, std::vector<Kernel> kernels)
        : m_inputs(std::move(inputs)), m_outputs(std::move(outputs)), m_kernels(std::move(kernels)) {}

    const std::vector<Input>& GetInputs() const noexcept { return m_inputs; }
    const std::vector<Output>& GetOutputs() const noexcept { return m_outputs; }
    const std::vector<Kernel>& GetKernels() const noexcept { return m_kernels; }

    bool operator==(const TxBody& rhs) const noexcept
    {
        // Order matters: the same inputs listed as a, b and as b, a make unequal bodies.
        return m_inputs == rhs.m_inputs && m_outputs == rhs.m_outputs && m_kernels == rhs.m_kernels;
    }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // No marker tells the lists apart on the stream, so Unserialize must read them in exactly
        // this order.
        WriteMwebInputs(s, m_inputs);
        WriteMwebOutputs(s, m_outputs);
        WriteMwebKernels(s, m_kernels);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // If a read throws, the lists before it already hold new data, so a body whose reading
        // failed should be dropped.
        ReadMwebInputs(s, m_inputs);
        ReadMwebOutputs(s, m_outputs);
        ReadMwebKernels(s, m_kernels);
    }

private:
    std::vector<Input> m_inputs;
    std::vector<Output> m_outputs;
    std::vector<Kernel> m_kernels;
};

#endif // VORN_MW_MODELS_TX_TXBODY_H
