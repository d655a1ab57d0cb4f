#include <mw/file/AppendOnlyFile.h>
#include <mw/exceptions/FileException.h>
#include <util/check.h>

#include <fmt/format.h>

#include <util/fs_helpers.h>

#include <algorithm>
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

    // The new file is complete and durable, under its name, before any
    // database record can name it; the current map stays in use until then.
    WriteNewFile(new_path);

    m_mmap.Unmap();
    m_file = File(new_path);
    m_fileSize = m_bufferIndex + m_buffer.size();
    m_bufferIndex = m_fileSize;
    m_buffer.clear();

    m_mmap = MemMap(new_path);
    m_mmap.Map();
}

void AppendOnlyFile::WriteNewFile(const FilePath& new_path) const
{
    // Copying onto the file itself would destroy the committed bytes.
    if (new_path.GetFSPath().lexically_normal() == m_file.GetPath().GetFSPath().lexically_normal()) {
        throw FileException(fmt::format("Failed to copy {} to {}", m_file.Format(), new_path.Format()), "CopyTo");
    }

    // The committed bytes below the buffer index, then the buffer.
    const auto produce = [this](const FileByteSink& write) {
        constexpr uint64_t CHUNK = 1 << 20;
        for (uint64_t pos = 0; pos < m_bufferIndex; pos += CHUNK) {
            const std::vector<uint8_t> bytes = m_mmap.Read(pos, std::min(CHUNK, m_bufferIndex - pos));
            if (!write(bytes)) return false;
        }
        return write(m_buffer);
    };
    const AtomicWriteResult result = WriteFileAtomically(new_path.GetFSPath(), produce, new_path.GetFSPath().u8string() + ".tmp");
    if (!result) {
        throw FileException(fmt::format("Failed to write {}: {}", new_path.Format(), result.error), "Commit");
    }
}
