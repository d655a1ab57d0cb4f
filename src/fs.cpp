#include <fs.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace fsbridge {

std::FILE* OpenPathFile(const fs::path& p, const char* mode)
{
    return std::fopen(p.c_str(), mode);
}

DirectoryLock::DirectoryLock(const fs::path& file)
{
    m_fd = ::open(file.c_str(), O_RDWR);
    if (m_fd == -1) m_reason = std::strerror(errno);
}

DirectoryLock::~DirectoryLock()
{
    if (m_fd != -1) ::close(m_fd);
}

static bool IsWindowsSubsystemKernel()
{
    static const bool is_wsl = [] {
        struct utsname uname_data;
        return ::uname(&uname_data) == 0 && std::strstr(uname_data.version, "Microsoft") != nullptr;
    }();
    return is_wsl;
}

bool DirectoryLock::TryAcquire()
{
    if (m_fd == -1) return false;
    int rc;
    if (IsWindowsSubsystemKernel()) {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } else {
        struct flock lock;
        std::memset(&lock, 0, sizeof(lock));
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        rc = ::fcntl(m_fd, F_SETLK, &lock);
    }
    if (rc == -1) {
        m_reason = std::strerror(errno);
        return false;
    }
    return true;
}

std::string FilesystemErrorText(const fs::filesystem_error& e)
{
    return e.what();
}

} // namespace fsbridge
