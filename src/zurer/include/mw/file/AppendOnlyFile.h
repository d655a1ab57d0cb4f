#ifndef VORN_MW_FILE_APPENDONLYFILE_H
#define VORN_MW_FILE_APPENDONLYFILE_H

#include <mw/file/File.h>
#include <mw/file/MemMap.h>

#include <cstdint>
#include <memory>
#include <vector>

// A memory-mapped file with an in-memory append buffer. Every commit writes
// a new file; the old one stays on disk for its owner to remove.
class AppendOnlyFile
{
public:
    using Ptr = std::shared_ptr<AppendOnlyFile>;

    virtual ~AppendOnlyFile() = default;

    static AppendOnlyFile::Ptr Load(const FilePath& path);

    uint64_t GetSize() const noexcept { return m_bufferIndex + m_buffer.size(); }
    void Append(const std::vector<uint8_t>& data) { m_buffer.insert(m_buffer.end(), data.begin(), data.end()); }
    void Append(const uint8_t* data, size_t len) { m_buffer.insert(m_buffer.end(), data, data + len); }
    std::vector<uint8_t> Read(uint64_t position, uint64_t num_bytes) const;
    void Rewind(uint64_t next_position);

    // Writes the state into a new file at new_path (synced to disk, together
    // with its directory entry) and maps it.
    void Commit(const FilePath& new_path);

    const File& GetFile() const noexcept { return m_file; }

private:
    AppendOnlyFile(const FilePath& path, uint64_t size)
        : m_file(path), m_mmap(path), m_fileSize(size), m_bufferIndex(size) {}

    void WriteNewFile(const FilePath& new_path) const;

    File m_file;
    MemMap m_mmap;
    uint64_t m_fileSize;
    uint64_t m_bufferIndex;
    std::vector<uint8_t> m_buffer;
};

#endif // VORN_MW_FILE_APPENDONLYFILE_H
