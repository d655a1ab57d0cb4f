/*
 * Renders a transaction as one line of text: Print passes each part list through Join, which turns
 * every item into text and glues the pieces together.
 */
#include <mw/models/tx/Transaction.h>

#include <fmt/format.h>

namespace {
template <typename T, typename ToText>
std::string Join(const std::vector<T>& items, const std::string& separator, ToText to_text)
{
    // The separator goes in before each item but the first, so an empty list gives an empty string
    // and prints as [].
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += to_text(items[i]);
    }
    return out;
}
} // namespace

std::string mw::Transaction::Print() const
{
    return fmt::format("tx(hash:{}, offset:{}, kernels:[{}], inputs:{}, outputs:{})",
                       m_hash.ToHex(),
                       m_kernelOffset.ToHex(),
                       Join(GetKernels(), ", ", [](const Kernel& k) { return k.Print(); }),
                       "[" + Join(GetInputs(), ",", [](const Input& i) { return i.Format(); }) + "]",
                       "[" + Join(GetOutputs(), ",", [](const Output& o) { return o.Format(); }) + "]");
}
