// A fresh directory under the system's temporary directory, removed with the object.
#ifndef VORN_TEST_UTIL_TEMPDIR_H
#define VORN_TEST_UTIL_TEMPDIR_H

#include <fs.h>

#include <atomic>
#include <string>
#include <system_error>

#include <unistd.h>

class TempDir
{
public:
    TempDir()
    {
        static std::atomic<int> counter{0};
        m_path = fs::temp_directory_path() /
                 ("vorn_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

#endif // VORN_TEST_UTIL_TEMPDIR_H
