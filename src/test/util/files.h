// Whole-file read and write for tests that check what lands on disk.
#ifndef VORN_TEST_UTIL_FILES_H
#define VORN_TEST_UTIL_FILES_H

#include <fs.h>

#include <fstream>
#include <iterator>
#include <string>

/** The bytes of path; empty when it cannot be opened. */
inline std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/** Replaces the contents of path with data. */
inline void WriteFile(const fs::path& path, const std::string& data)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << data;
}

#endif // VORN_TEST_UTIL_FILES_H
