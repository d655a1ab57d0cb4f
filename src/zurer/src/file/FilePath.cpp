#include <mw/file/FilePath.h>
#include <mw/exceptions/FileException.h>
#include <util/fileops.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef WIN32
#include <compat/win32/winapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef WIN32
/** The path's attributes; INVALID_FILE_ATTRIBUTES with the error in err when there are none. */
DWORD PathAttributes(const std::filesystem::path& path, DWORD& err)
{
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    err = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    return attributes;
}

std::string SystemErrorText(DWORD err) { return std::system_category().message(static_cast<int>(err)); }
#endif

std::string CollapseSlashes(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    // A leading "//" followed by a name is kept (network-style root).
    if (in.size() > 2 && in[0] == '/' && in[1] == '/' && in[2] != '/') {
        out = "//";
        i = 2;
    }
    for (; i < in.size(); ++i) {
        if (in[i] == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(in[i]);
    }
    return out;
}

} // namespace

#ifdef WIN32
bool FilePath::Exists() const
{
    DWORD err;
    if (PathAttributes(m_path, err) != INVALID_FILE_ATTRIBUTES) return true;
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME) return false;
    throw FileException(fmt::format("Error ({}) while checking if {} exists", SystemErrorText(err), Format()), "Exists");
}

bool FilePath::IsDirectory() const
{
    DWORD err;
    const DWORD attributes = PathAttributes(m_path, err);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        throw FileException(fmt::format("Error ({}) while checking if {} is a directory", SystemErrorText(err), Format()), "IsDirectory");
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
#else
bool FilePath::Exists() const
{
    struct stat st;
    if (::lstat(m_path.c_str(), &st) == 0) return true;
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return false;
    throw FileException(fmt::format("Error ({}) while checking if {} exists", std::strerror(err), Format()), "Exists");
}

bool FilePath::IsDirectory() const
{
    struct stat st;
    if (::lstat(m_path.c_str(), &st) != 0) {
        const int err = errno;
        throw FileException(fmt::format("Error ({}) while checking if {} is a directory", std::strerror(err), Format()), "IsDirectory");
    }
    if (::stat(m_path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode);
}
#endif

const FilePath& FilePath::CreateDir() const
{
    std::error_code ec;
    std::filesystem::create_directories(m_path, ec);
    if (ec) {
        std::error_code dir_ec;
        if (!std::filesystem::is_directory(m_path, dir_ec)) {
            throw FileException(fmt::format("Error ({}) while trying to create directory {}", ec.message(), Format()), "CreateDir");
        }
    }
    return *this;
}

void FilePath::Remove() const
{
    // A file goes through the file-operations seam, so that tests see the removal.
#ifdef WIN32
    DWORD attr_err;
    const DWORD attributes = PathAttributes(m_path, attr_err);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
#else
    struct stat st;
    if (::lstat(m_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
#endif
        if (util::CurrentFileOps().Unlink(m_path) == 0 || errno == ENOENT) return;
        const int err = errno;
        throw FileException(fmt::format("Error ({}) while trying to remove {}", std::strerror(err), Format()), "Remove");
    }
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    if (ec && Exists()) {
        throw FileException(fmt::format("Error ({}) while trying to remove {}", ec.message(), Format()), "Remove");
    }
}

FilePath FilePath::GetParent() const
{
    std::filesystem::path parent = m_path.parent_path();
    if (parent.empty()) {
        throw FileException(fmt::format("Can't find parent path for {}", Format()), "GetParent");
    }
    return FilePath(parent);
}

FilePath FilePath::GetChild(const std::string& name) const
{
    return FilePath(CollapseSlashes(m_path.u8string() + "/" + name));
}
