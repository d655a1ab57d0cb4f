// A block tree database whose index writes can be made to fail, for the
// failure paths of flushing.
#ifndef VORN_TEST_UTIL_FAILING_BLOCK_TREE_H
#define VORN_TEST_UTIL_FAILING_BLOCK_TREE_H

#include <txdb.h>

#include <utility>
#include <vector>

class FailingBlockTreeDB final : public CBlockTreeDB
{
public:
    using CBlockTreeDB::CBlockTreeDB;

    //! The next this many index writes fail without writing anything.
    int m_failures_left{0};
    //! Index writes asked for, failed or not.
    int m_writes{0};

    bool WriteBlockIndexBatch(const std::vector<std::pair<int, const CBlockFileInfo*>>& fileInfo, int nLastFile,
                              const std::vector<const CBlockIndex*>& blockinfo) override
    {
        ++m_writes;
        if (m_failures_left > 0) {
            --m_failures_left;
            return false;
        }
        return CBlockTreeDB::WriteBlockIndexBatch(fileInfo, nLastFile, blockinfo);
    }
};

#endif // VORN_TEST_UTIL_FAILING_BLOCK_TREE_H
