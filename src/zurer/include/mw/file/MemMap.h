#ifndef VORN_MW_FILE_MEMMAP_H
#define VORN_MW_FILE_MEMMAP_H

#include <mw/file/File.h>
#include <util/check.h>

#include <cstdint>
#include <vector>

// A read-only memory map of a whole file. Empty files are never mapped.
class MemMap
{
public:
    explicit MemMap(const FilePath& path) : m_file(path) {}
    ~MemMap() { Unmap(); }

    MemMap(const MemMap&) = delete;
    MemMap& operator=(const MemMap&) = delete;
    MemMap(MemMap&& other) noexcept;
    MemMap& operator=(MemMap&& other) noexcept;

    void Map();
    void Unmap() noexcept;

    // REQUIRES: mapped and index < size() (checked in every build).
    uint8_t ReadByte(uint64_t index) const
    {
        Assert(m_mapped);
        Assert(index < m_length);
        return m_data[index];
    }

    // REQUIRES: mapped and index + count <= size() (checked in every build).
    std::vector<uint8_t> Read(uint64_t index, uint64_t count) const;

    uint64_t size() const noexcept { return m_mapped ? m_length : 0; }
    bool IsMapped() const noexcept { return m_mapped; }
    const File& GetFile() const noexcept { return m_file; }

private:
    File m_file;
    const uint8_t* m_data{nullptr};
    uint64_t m_length{0};
    int m_fd{-1};
    bool m_ownsFd{false};
    bool m_mapped{false};
};

#endif // VORN_MW_FILE_MEMMAP_H
