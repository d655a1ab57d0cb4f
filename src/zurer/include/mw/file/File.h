#ifndef VORN_MW_FILE_FILE_H
#define VORN_MW_FILE_FILE_H

#include <mw/file/FilePath.h>
#include <mw/traits/Printable.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// A file named by a path. Holds no open descriptor: every operation opens,
// uses and closes the file.
class File : public Traits::IPrintable
{
public:
    File() = default;
    File(const FilePath& path) : m_path(path) {}
    virtual ~File() = default;

    File(const File&) = default;
    File(File&&) = default;
    File& operator=(const File&) = default;
    File& operator=(File&&) = default;

    std::string Format() const final { return m_path.Format(); }

    const FilePath& GetPath() const noexcept { return m_path; }
    bool Exists() const;
    void Create();
    uint64_t GetSize() const;

    std::vector<uint8_t> ReadBytes() const;
    std::vector<uint8_t> ReadBytes(uint64_t start, uint64_t count) const;

    // Appends the bytes, creating the file first when missing.
    void Write(const std::vector<uint8_t>& bytes);
    // Writes the bytes at start; with truncate the file ends after them.
    void Write(uint64_t start, const std::vector<uint8_t>& bytes, bool truncate);
    // Writes single bytes at their offsets into the existing file.
    void WriteBytes(const std::unordered_map<uint64_t, uint8_t>& bytes);
    void Truncate(uint64_t size);
    void CopyTo(const FilePath& new_path) const;

private:
    FilePath m_path;
};

#endif // VORN_MW_FILE_FILE_H
