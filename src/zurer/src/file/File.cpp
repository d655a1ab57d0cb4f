#include <mw/file/File.h>
#include <mw/exceptions/FileException.h>
#include <mw/common/Logger.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool OwnStatReadable(const FilePath& path)
{
    struct stat st;
    return ::lstat(path.GetFSPath().c_str(), &st) == 0;
}

bool WriteAllAt(int fd, const uint8_t* data, size_t len, uint64_t offset)
{
    while (len > 0) {
        const ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace

bool File::Exists() const
{
    return m_path.Exists() && !m_path.IsDirectory();
}

void File::Create()
{
    m_path.GetParent().CreateDir();

    {
        std::ifstream in(m_path.GetFSPath(), std::ios::in | std::ios::binary);
        if (in.is_open()) return;
    }

    MwebLogWrite(3, "Create", __LINE__, fmt::format("File {} does not exist. Creating it now.", Format()));
    std::ofstream out(m_path.GetFSPath(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        throw FileException(fmt::format("Failed to create file: {}", Format()), "Create");
    }
}

uint64_t File::GetSize() const
{
    if (!m_path.Exists()) return 0;
    struct stat st;
    if (::stat(m_path.GetFSPath().c_str(), &st) != 0) {
        throw FileException(fmt::format("Failed to determine size of {}", Format()), "GetSize");
    }
    return static_cast<uint64_t>(st.st_size);
}

std::vector<uint8_t> File::ReadBytes() const
{
    if (!OwnStatReadable(m_path)) {
        throw FileException(fmt::format("{} not found", Format()), "ReadBytes");
    }
    return ReadBytes(0, GetSize());
}

std::vector<uint8_t> File::ReadBytes(uint64_t start, uint64_t count) const
{
    if (!OwnStatReadable(m_path)) {
        throw FileException(fmt::format("{} not found", Format()), "ReadBytes");
    }

    std::ifstream in(m_path.GetFSPath(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw FileException(fmt::format("Failed to open {} for reading", Format()), "ReadBytes");
    }

    struct stat st;
    if (::stat(m_path.GetFSPath().c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) < start + count) {
        throw FileException(fmt::format("Failed to read {} bytes from {}.", count, Format()), "ReadBytes");
    }

    std::vector<uint8_t> bytes(count);
    in.seekg(static_cast<std::streamoff>(start), std::ios::beg);
    if (count > 0) {
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        if (static_cast<uint64_t>(in.gcount()) != count) {
            throw FileException(fmt::format("Failed to read {} bytes from {}.", count, Format()), "ReadBytes");
        }
    }
    return bytes;
}

void File::Write(const std::vector<uint8_t>& bytes)
{
    if (!Exists()) Create();

    std::ofstream out(m_path.GetFSPath(), std::ios::out | std::ios::binary | std::ios::app);
    if (!out.is_open()) {
        throw FileException(fmt::format("Failed to write to file: {}", Format()), "Write");
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out.fail()) {
        throw FileException(fmt::format("Failed to write to file: {}", Format()), "Write");
    }
}

void File::Write(uint64_t start, const std::vector<uint8_t>& bytes, bool truncate)
{
    if (!bytes.empty()) {
        const int fd = ::open(m_path.GetFSPath().c_str(), O_WRONLY | O_CREAT, 0666);
        if (fd < 0) {
            throw FileException(fmt::format("Failed to write to file: {}", Format()), "Write");
        }
        const bool ok = WriteAllAt(fd, bytes.data(), bytes.size(), start);
        const bool closed = ::close(fd) == 0;
        if (!ok || !closed) {
            throw FileException(fmt::format("Failed to write to file: {}", Format()), "Write");
        }
    }

    if (truncate) {
        Truncate(start + bytes.size());
    }
}

void File::WriteBytes(const std::unordered_map<uint64_t, uint8_t>& bytes)
{
    const int fd = ::open(m_path.GetFSPath().c_str(), O_WRONLY);
    if (fd < 0) {
        throw FileException(fmt::format("Failed to write to file: {}", Format()), "WriteBytes");
    }
    bool ok = true;
    for (const auto& [offset, value] : bytes) {
        if (!WriteAllAt(fd, &value, 1, offset)) {
            ok = false;
            break;
        }
    }
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
        throw FileException(fmt::format("Failed to write to file: {}", Format()), "WriteBytes");
    }
}

void File::Truncate(uint64_t size)
{
    if (::truncate(m_path.GetFSPath().c_str(), static_cast<off_t>(size)) != 0) {
        throw FileException(fmt::format("Failed to truncate {}", Format()), "Truncate");
    }
}

void File::CopyTo(const FilePath& new_path) const
{
    // Copying onto the file itself would remove the only copy first.
    std::error_code ec;
    const bool same = m_path.GetFSPath().lexically_normal() == new_path.GetFSPath().lexically_normal() ||
                      std::filesystem::equivalent(m_path.GetFSPath(), new_path.GetFSPath(), ec);
    if (same) {
        throw FileException(fmt::format("Failed to copy {} to {}", Format(), new_path.Format()), "CopyTo");
    }

    if (new_path.Exists()) {
        new_path.Remove();
    }

    ec.clear();
    if (!std::filesystem::copy_file(m_path.GetFSPath(), new_path.GetFSPath(), ec) || ec) {
        throw FileException(fmt::format("Failed to copy {} to {}", Format(), new_path.Format()), "CopyTo");
    }
}
