/*
 * Gives a test its own directory, named from a fixed prefix and two random numbers, and deletes it
 * with its contents when the object is destroyed.
 */
#ifndef VORN_TEST_UTIL_MW_TEMPDIR_H
#define VORN_TEST_UTIL_MW_TEMPDIR_H

#include <filesystem>
#include <random>
#include <string>

// A fresh directory under the system temp dir, removed with the object.
class TempDir
{
public:
    TempDir()
    {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() / ("vorn_mw_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ec;
        // Errors go to ec and are ignored, since throwing from a destructor would terminate the
        // program.
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

#endif // VORN_TEST_UTIL_MW_TEMPDIR_H
