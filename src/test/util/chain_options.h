// The options of the process-wide chain manager and its block manager in
// tests and benchmarks: changing one field, and a scoped guard that puts both
// values back.
#ifndef VORN_TEST_UTIL_CHAIN_OPTIONS_H
#define VORN_TEST_UTIL_CHAIN_OPTIONS_H

#include <node/blockmanager.h>
#include <validation.h>

/** Changes g_chainman's options through edit(ChainstateManagerOptions&). */
template <typename Edit>
void EditChainOptions(Edit&& edit)
{
    ChainstateManagerOptions options = g_chainman.GetOptions();
    edit(options);
    g_chainman.SetOptions(options);
}

/** Changes the options of g_chainman's block manager through edit(BlockManagerOptions&). */
template <typename Edit>
void EditBlockManagerOptions(Edit&& edit)
{
    BlockManagerOptions options = g_chainman.m_blockman.GetOptions();
    edit(options);
    g_chainman.m_blockman.SetOptions(options);
}

/** Turns g_chainman's block-index consistency check (-checkblockindex) on or off. */
inline void SetBlockIndexCheck(bool on)
{
    EditChainOptions([on](ChainstateManagerOptions& o) { o.check_block_index = on; });
}

/** Puts back the options of g_chainman and of its block manager at the end of the scope. */
class ChainOptionsGuard
{
public:
    ChainOptionsGuard() = default;
    ~ChainOptionsGuard()
    {
        g_chainman.SetOptions(m_chain);
        g_chainman.m_blockman.SetOptions(m_block_storage);
    }
    ChainOptionsGuard(const ChainOptionsGuard&) = delete;
    ChainOptionsGuard& operator=(const ChainOptionsGuard&) = delete;

private:
    const ChainstateManagerOptions m_chain{g_chainman.GetOptions()};
    const BlockManagerOptions m_block_storage{g_chainman.m_blockman.GetOptions()};
};

#endif // VORN_TEST_UTIL_CHAIN_OPTIONS_H
