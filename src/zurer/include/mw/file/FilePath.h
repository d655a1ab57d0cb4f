#ifndef VORN_MW_FILE_FILEPATH_H
#define VORN_MW_FILE_FILEPATH_H

#include <mw/traits/Printable.h>

#include <filesystem>
#include <string>

// A path in the platform's native form, with existence, directory creation and removal.
class FilePath : public Traits::IPrintable
{
public:
    FilePath() = default;
    FilePath(const char* path) : m_path(FromUtf8(path)) {}
    FilePath(const std::string& path) : m_path(FromUtf8(path)) {}
    FilePath(const std::filesystem::path& path) : m_path(path) {}
    virtual ~FilePath() = default;

    FilePath(const FilePath&) = default;
    FilePath(FilePath&&) = default;
    FilePath& operator=(const FilePath&) = default;
    FilePath& operator=(FilePath&&) = default;

    std::string Format() const final { return m_path.u8string(); }

    bool Exists() const;
    bool IsDirectory() const;
    const FilePath& CreateDir() const;
    void Remove() const;
    FilePath GetParent() const;

    // The directory and the file name joined by one "/".
    FilePath GetChild(const std::string& name) const;
    FilePath operator/(const std::string& name) const { return GetChild(name); }

    const std::filesystem::path& GetFSPath() const noexcept { return m_path; }
    std::string ToString() const { return m_path.u8string(); }

    bool operator==(const FilePath& o) const { return m_path == o.m_path; }
    bool operator!=(const FilePath& o) const { return m_path != o.m_path; }

    // Narrow path text is UTF-8 on every platform (Windows would read it in the ANSI code page).
    static std::filesystem::path FromUtf8(const std::string& text)
    {
#ifdef WIN32
        return std::filesystem::u8path(text);
#else
        return std::filesystem::path(text);
#endif
    }

private:
    std::filesystem::path m_path;
};

#endif // VORN_MW_FILE_FILEPATH_H
