#include <flatfile.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/fileops.h>
#include <util/fs_helpers.h>

#include <stdexcept>
#include <utility>

std::string FlatFilePos::Describe() const
{
    return strprintf("FlatFilePos(nFile=%i, nPos=%i)", nFile, nPos);
}

NumberedFileSeries::NumberedFileSeries(fs::path dir, const char* prefix, uint64_t chunk_size)
    : m_dir(std::move(dir)), m_prefix(prefix), m_chunk_size(chunk_size)
{
    if (chunk_size == 0) {
        throw std::invalid_argument("chunk_size must be positive");
    }
}

fs::path NumberedFileSeries::FileName(const FlatFilePos& pos) const
{
    return m_dir / strprintf("%s%05u.dat", m_prefix, static_cast<unsigned int>(pos.nFile));
}

std::FILE* NumberedFileSeries::Open(const FlatFilePos& pos, bool read_only) const
{
    if (pos.IsNull()) return nullptr;

    const fs::path path = FileName(pos);
    CreateDirectoriesIfMissing(path.parent_path());

    util::FileOps& ops = util::CurrentFileOps();
    std::FILE* file = ops.OpenStream(path, read_only ? "rb" : "rb+");
    if (!file && !read_only) file = ops.OpenStream(path, "wb+");
    if (!file) {
        LogFormatted("Unable to open file %s\n", fs::PathToString(path));
        return nullptr;
    }
    if (pos.nPos != 0 && std::fseek(file, static_cast<long>(pos.nPos), SEEK_SET) != 0) {
        LogFormatted("Unable to seek to position %u of %s\n", pos.nPos, fs::PathToString(path));
        std::fclose(file);
        return nullptr;
    }
    return file;
}

uint64_t NumberedFileSeries::Allocate(const FlatFilePos& pos, uint64_t add_size, bool& out_of_space) const
{
    out_of_space = false;

    const uint32_t old_chunks = static_cast<uint32_t>((pos.nPos + m_chunk_size - 1) / m_chunk_size);
    const uint32_t new_chunks = static_cast<uint32_t>((pos.nPos + add_size + m_chunk_size - 1) / m_chunk_size);
    if (new_chunks <= old_chunks) return 0;

    const uint64_t new_size = uint64_t{new_chunks} * m_chunk_size;
    const uint64_t inc_size = new_size - pos.nPos;

    if (!HasEnoughDiskSpace(m_dir, inc_size)) {
        out_of_space = true;
        return 0;
    }

    std::FILE* file = Open(pos);
    if (!file) return 0;

    LogFormatted("Pre-allocating up to position 0x%x in %s%05u.dat\n", new_size, m_prefix, static_cast<unsigned int>(pos.nFile));
    ReserveFileRange(file, pos.nPos, static_cast<unsigned int>(inc_size));
    std::fclose(file);
    return inc_size;
}

bool NumberedFileSeries::Flush(const FlatFilePos& pos, bool finalize) const
{
    std::FILE* file = Open(FlatFilePos(pos.nFile, 0));
    if (!file) {
        return ReportError("%s: failed to open file %d", __func__, pos.nFile);
    }
    if (finalize && !ShortenFile(file, pos.nPos)) {
        std::fclose(file);
        return ReportError("%s: failed to truncate file %d", __func__, pos.nFile);
    }
    if (!FileCommit(file)) {
        std::fclose(file);
        return ReportError("%s: failed to commit file %d", __func__, pos.nFile);
    }
    std::fclose(file);
    // The file's entry in the directory must be durable too: a file created
    // since the last flush would otherwise vanish in a power cut with its
    // synced content.
    if (util::CurrentFileOps().SyncDirectory(m_dir) != 0) {
        return ReportError("%s: failed to commit file %d", __func__, pos.nFile);
    }
    return true;
}
