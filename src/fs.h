// Paths and the few file operations whose form depends on the platform.
#ifndef VORN_FS_H
#define VORN_FS_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace fs {

using namespace std::filesystem;

/** Path type of the whole tree: std::filesystem::path with explicit text conversions. */
class path : public std::filesystem::path
{
public:
    using std::filesystem::path::path;
    path() = default;
    path(const std::filesystem::path& p) : std::filesystem::path(p) {}
    path(std::filesystem::path&& p) : std::filesystem::path(std::move(p)) {}

    path& operator=(const std::filesystem::path& p)
    {
        std::filesystem::path::operator=(p);
        return *this;
    }
    path& operator/=(const std::filesystem::path& p)
    {
        std::filesystem::path::operator/=(p);
        return *this;
    }
    path& operator+=(const std::string& s)
    {
        std::filesystem::path::operator+=(s);
        return *this;
    }
};

inline path operator/(const path& a, const std::filesystem::path& b)
{
    path r{a};
    r /= b;
    return r;
}
inline path operator/(const path& a, const char* b) { return a / std::filesystem::path(b); }
inline path operator/(const path& a, const std::string& b) { return a / std::filesystem::path(b); }

/** The path's text in the platform's narrow encoding (UTF-8 on Linux). */
inline std::string PathToString(const path& p) { return p.string(); }
inline path PathFromString(const std::string& s) { return path(s); }

/** The path as log and message texts show it: in quotation marks, with '"' and '&' escaped by '&'. */
inline std::string QuotedPathText(const path& p)
{
    std::string out{'"'};
    for (char c : PathToString(p)) {
        if (c == '"' || c == '&') out += '&';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace fs

namespace fsbridge {

/** Opens a standard-I/O stream on the path with the given mode; null and errno on failure. */
std::FILE* OpenPathFile(const fs::path& p, const char* mode);

using ifstream = std::ifstream;
using ofstream = std::ofstream;

/** Exclusive, non-waiting lock on one existing file; closing the descriptor releases it. */
class DirectoryLock
{
public:
    explicit DirectoryLock(const fs::path& file);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool TryAcquire();
    std::string Reason() const { return m_reason; }

private:
    std::string m_reason;
    int m_fd{-1};
};

std::string FilesystemErrorText(const fs::filesystem_error& e);

} // namespace fsbridge

using fsbridge::OpenPathFile;

#endif // VORN_FS_H
