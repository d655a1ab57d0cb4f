#include <mw/file/AppendOnlyFile.h>
#include <mw/exceptions/FileException.h>
#include <util/check.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

AppendOnlyFile::Ptr AppendOnlyFile::Load(const FilePath& path)
{
    File file(path);
    file.Create();
    const uint64_t size = file.GetSize();
    AppendOnlyFile::Ptr pFile(new AppendOnlyFile(path, size));
    pFile->m_mmap.Map();
    return pFile;
}

std::vector<uint8_t> AppendOnlyFile::Read(uint64_t position, uint64_t num_bytes) const
{
    if (position + num_bytes > GetSize() || position + num_bytes < position) {
        throw FileException(fmt::format("Tried to read past end of {}", m_file.Format()), "Read");
    }

    if (position < m_bufferIndex && position + num_bytes <= m_bufferIndex) {
        return m_mmap.Read(position, num_bytes);
    }
    if (position < m_bufferIndex) {
        // A range across the buffer index: the committed part from the map,
        // the rest from the buffer (after a rewind the map holds stale bytes there).
        std::vector<uint8_t> bytes = m_mmap.Read(position, m_bufferIndex - position);
        bytes.insert(bytes.end(), m_buffer.begin(), m_buffer.begin() + (position + num_bytes - m_bufferIndex));
        return bytes;
    }

    const uint64_t offset = position - m_bufferIndex;
    return std::vector<uint8_t>(m_buffer.begin() + offset, m_buffer.begin() + offset + num_bytes);
}

void AppendOnlyFile::Rewind(uint64_t next_position)
{
    Assert(m_fileSize == m_bufferIndex);
    if (next_position > GetSize()) {
        throw FileException(fmt::format("Tried to rewind past end of {}", m_file.Format()), "Rewind");
    }

    if (next_position <= m_bufferIndex) {
        m_buffer.clear();
        m_bufferIndex = next_position;
    } else {
        m_buffer.resize(next_position - m_bufferIndex);
    }
}

void AppendOnlyFile::Commit(const FilePath& new_path)
{
    if (m_bufferIndex > m_fileSize) {
        throw FileException(fmt::format("Buffer index is past the end of {}", m_file.Format()), "Commit");
    }

    m_mmap.Unmap();
    try {
        WriteNewFile(new_path);
    } catch (...) {
        // Keep the committed state readable when the new file cannot be made.
        if (!m_mmap.IsMapped()) m_mmap.Map();
        throw;
    }

    m_file = File(new_path);
    if (m_bufferIndex != m_fileSize || !m_buffer.empty()) {
        m_fileSize = m_file.GetSize();
        m_bufferIndex = m_fileSize;
        m_buffer.clear();
    }

    m_mmap = MemMap(new_path);
    m_mmap.Map();
}

void AppendOnlyFile::WriteNewFile(const FilePath& new_path) const
{
    // Build the new file under a temporary name, sync it, then move it into
    // place and sync the directory, so a file under the new name is always
    // complete and durable before any database record names it.
    const FilePath tmp_path(new_path.GetFSPath().u8string() + ".tmp");
    m_file.CopyTo(tmp_path);
    File tmp_file(tmp_path);

    const bool changed = m_bufferIndex != m_fileSize || !m_buffer.empty();
    if (changed) {
        tmp_file.Write(m_bufferIndex, m_buffer, true);
    }
    tmp_file.Sync();

    if (std::rename(tmp_path.GetFSPath().c_str(), new_path.GetFSPath().c_str()) != 0) {
        throw FileException(fmt::format("Failed to copy {} to {}", m_file.Format(), new_path.Format()), "CopyTo");
    }
    new_path.GetParent().SyncDir();
}
