// Paths and the few file operations whose form depends on the platform.
#ifndef VORN_FS_H
#define VORN_FS_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#ifdef WIN32
#include <ios>
#include <istream>
#include <memory>
#include <ostream>
#endif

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
#ifdef WIN32
    // Narrow text is UTF-8 on Windows as well; the standard library would
    // read it in the ANSI code page.
    path(const std::string& s) : std::filesystem::path(std::filesystem::u8path(s)) {}
    path(const char* s) : std::filesystem::path(std::filesystem::u8path(s)) {}
#endif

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
#ifdef WIN32
        std::filesystem::path::operator+=(std::filesystem::u8path(s));
#else
        std::filesystem::path::operator+=(s);
#endif
        return *this;
    }
};

inline path operator/(const path& a, const std::filesystem::path& b)
{
    path r{a};
    r /= b;
    return r;
}
#ifdef WIN32
inline path operator/(const path& a, const char* b) { return a / path(b); }
inline path operator/(const path& a, const std::string& b) { return a / path(b); }
#else
inline path operator/(const path& a, const char* b) { return a / std::filesystem::path(b); }
inline path operator/(const path& a, const std::string& b) { return a / std::filesystem::path(b); }
#endif

/** The path's text in the platform's narrow encoding (UTF-8 on Linux and Windows). */
#ifdef WIN32
inline std::string PathToString(const path& p) { return p.u8string(); }
#else
inline std::string PathToString(const path& p) { return p.string(); }
#endif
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

#ifdef WIN32
/** The standard-I/O mode text of a stream open mode ("ate" aside); empty for a combination that has none. */
std::string OpenModeString(std::ios_base::openmode mode);

/** Input file stream opened by a UTF-8 path, over a standard-I/O stream. */
class ifstream : public std::istream
{
public:
    ifstream() : std::istream(nullptr) {}
    explicit ifstream(const fs::path& p, std::ios_base::openmode mode = std::ios_base::in) : ifstream() { open(p, mode); }
    ~ifstream() { close(); }
    ifstream(const ifstream&) = delete;
    ifstream& operator=(const ifstream&) = delete;

    void open(const fs::path& p, std::ios_base::openmode mode = std::ios_base::in);
    bool is_open() const { return m_file != nullptr; }
    void close();

private:
    std::FILE* m_file{nullptr};
    std::unique_ptr<std::streambuf> m_buffer;
};

/** Output file stream opened by a UTF-8 path, over a standard-I/O stream. */
class ofstream : public std::ostream
{
public:
    ofstream() : std::ostream(nullptr) {}
    explicit ofstream(const fs::path& p, std::ios_base::openmode mode = std::ios_base::out) : ofstream() { open(p, mode); }
    ~ofstream() { close(); }
    ofstream(const ofstream&) = delete;
    ofstream& operator=(const ofstream&) = delete;

    void open(const fs::path& p, std::ios_base::openmode mode = std::ios_base::out);
    bool is_open() const { return m_file != nullptr; }
    void close();

private:
    std::FILE* m_file{nullptr};
    std::unique_ptr<std::streambuf> m_buffer;
};
#else
using ifstream = std::ifstream;
using ofstream = std::ofstream;
#endif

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
#ifdef WIN32
    void* m_handle; //!< the file's HANDLE; INVALID_HANDLE_VALUE while it is not open
#else
    int m_fd{-1};
#endif
};

std::string FilesystemErrorText(const fs::filesystem_error& e);

} // namespace fsbridge

using fsbridge::OpenPathFile;

#endif // VORN_FS_H
