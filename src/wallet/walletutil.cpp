#include <wallet/walletutil.h>

#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/system.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#ifndef WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace wallet {

bool MeetsFeatureLevel(int32_t version, int32_t level)
{
    return version >= level;
}

int32_t FeatureLevelFloor(int32_t version)
{
    for (const int32_t level : KnownFeatureLevels) {
        if (level <= version) return level;
    }
    return 0;
}

namespace {
Mutex g_wallet_dir_option_mutex;
std::optional<fs::path> g_wallet_dir_option GUARDED_BY(g_wallet_dir_option_mutex);
} // namespace

void SetWalletDirOption(std::optional<fs::path> dir)
{
    LOCK(g_wallet_dir_option_mutex);
    g_wallet_dir_option = std::move(dir);
}

std::optional<fs::path> WalletDirOption()
{
    LOCK(g_wallet_dir_option_mutex);
    return g_wallet_dir_option;
}

fs::path WalletDirectory()
{
    if (const std::optional<fs::path> given = WalletDirOption()) return fs::is_directory(*given) ? *given : fs::path();
    const fs::path& datadir = GetDataDirectory();
    // No usable data directory: no wallet directory either, rather than
    // "wallets" relative to the working directory.
    if (datadir.empty()) return {};
    fs::path wallets = datadir / "wallets";
    return fs::is_directory(wallets) ? wallets : datadir;
}

namespace {

void LogWalkError(const std::error_code& ec, const fs::path& path)
{
    LogFormatted("%s: %s %s\n", "ListWalletDir", ec.message(), fs::PathToString(path));
}

/**
 * Whether the walk can open the directory. The standard iterator ends the
 * whole walk when it fails to open a directory it descends into, so the
 * directories it could not open are found and skipped beforehand.
 */
bool CanDescend(const fs::path& dir)
{
#ifndef WIN32
    if (::faccessat(AT_FDCWD, dir.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
        LogWalkError(std::error_code(errno, std::generic_category()), dir);
        return false;
    }
#else
    (void)dir;
#endif
    return true;
}

} // namespace

std::vector<fs::path> ListWalletDir()
{
    const fs::path wallet_dir = WalletDirectory();
    const std::string dir_text = fs::PathToString(wallet_dir);
    size_t offset = dir_text.size() + 1;
    if (!dir_text.empty() && (dir_text.back() == '/' || dir_text.back() == char(fs::path::preferred_separator))) {
        offset = dir_text.size();
    }
    auto name_of = [&](const fs::path& path) { return fs::PathFromString(fs::PathToString(path).substr(offset)); };

    std::vector<fs::path> paths;
    std::error_code ec;
    // A directory that cannot be opened (also the empty path) gives the end
    // iterator at once: nothing to list and nothing to log. Permission trouble
    // below is caught by CanDescend; the option keeps a directory that only
    // the iterator cannot open from ending the walk.
    fs::recursive_directory_iterator it(wallet_dir, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    fs::path current;
    while (it != end) {
        const fs::directory_entry& entry = *it;
        current = entry.path();
        try {
            // The entry's own type comes with the listing; only symbolic links
            // (and entries of unknown type) cost a status query here.
            if (entry.is_directory() && IsRestoreDirName(current.filename())) {
                // A wallet being restored (or a restore's leftovers): not a wallet.
                it.disable_recursion_pending();
            } else if (entry.is_directory()) {
                if (HasBerkeleyWalletFile(current) || HasSQLiteWalletFile(current)) {
                    paths.push_back(name_of(current));
                }
                if (!entry.is_symlink() && !CanDescend(current)) it.disable_recursion_pending();
            } else if (it.depth() == 0 && !entry.is_symlink() && entry.is_regular_file() &&
                       HasBerkeleyWalletFile(current)) {
                // A loose Berkeley DB file at the top: "wallet.dat" is the unnamed wallet.
                paths.push_back(current.filename() == "wallet.dat" ? fs::path() : name_of(current));
            }
        } catch (const std::exception& e) {
            LogFormatted("%s: Error scanning %s: %s\n", "ListWalletDir", fs::PathToString(current), e.what());
            it.disable_recursion_pending();
        }
        it.increment(ec);
        if (ec) {
            // The standard iterator is at its end after a failure; another
            // implementation may stand on the next entry and go on.
            LogWalkError(ec, current);
            ec.clear();
        }
    }
    return paths;
}

bool IsRestoreDirName(const fs::path& name)
{
    return fs::PathToString(name).rfind(RESTORE_DIR_PREFIX, 0) == 0;
}

int RemoveAbandonedRestores()
{
    const fs::path wallet_dir = WalletDirectory();
    if (wallet_dir.empty()) return 0;
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(wallet_dir, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_error;
        if (!it->is_directory(type_error) || it->is_symlink(type_error)) continue;
        if (IsRestoreDirName(it->path().filename())) {
            found.push_back(it->path());
            it.disable_recursion_pending();
        }
    }
    int removed = 0;
    for (const fs::path& dir : found) {
#ifndef WIN32
        // A restore still building holds its directory locked.
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
#endif
        std::error_code remove_error;
        fs::remove_all(dir, remove_error);
#ifndef WIN32
        CloseLockHolder(fd);
#endif
        if (remove_error) {
            LogFormatted("Could not remove %s, left by a restore that did not finish: %s\n", fs::PathToString(dir), remove_error.message());
        } else {
            LogFormatted("Removed %s, left by a restore that did not finish\n", fs::PathToString(dir));
            ++removed;
        }
    }
    return removed;
}

namespace {

uint32_t ReadBig32(const unsigned char* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t ReadLittle32(const unsigned char* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }
bool IsPageSize(uint64_t page_size) { return page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0; }

} // namespace

WalletFileShape CheckWalletFileShape(Span<const unsigned char> head, uint64_t size, uint64_t allocated,
                                     Span<const unsigned char> app_id)
{
    WalletFileShape shape;
    if (head.size() < WALLET_FILE_HEAD_SIZE) return shape;
    const unsigned char* h = head.data();
    uint64_t page_size = 0;
    std::optional<uint64_t> claimed;
    static const char sqlite_magic[16] = "SQLite format 3"; // with its terminating zero
    if (std::memcmp(h, sqlite_magic, 16) == 0) {
        if (size < 512 || app_id.size() != 4 || std::memcmp(h + 68, app_id.data(), 4) != 0) return shape;
        shape.kind = WalletFileShape::Kind::SQLITE;
        page_size = uint64_t{h[16]} << 8 | h[17];
        if (page_size == 1) page_size = 65536;
        // The page count is valid when the change counter matches the version-valid-for number.
        const uint32_t pages = ReadBig32(h + 28);
        if (pages != 0 && ReadBig32(h + 24) == ReadBig32(h + 92)) claimed = uint64_t{pages} * page_size;
    } else {
        const uint32_t magic = ReadLittle32(h + 12);
        if (size < 4096 || (magic != 0x00053162 && magic != 0x62310500)) return shape;
        shape.kind = WalletFileShape::Kind::BERKELEY_DB;
        const auto field = [&](size_t offset) { return magic == 0x00053162 ? ReadLittle32(h + offset) : ReadBig32(h + offset); };
        page_size = field(20);
        if (IsPageSize(page_size)) claimed = (uint64_t{field(32)} + 1) * page_size;
    }
    if (!IsPageSize(page_size)) {
        shape.problem = strprintf("its header gives a page size of %u bytes, which the format does not have", page_size);
    } else if (claimed && size < *claimed) {
        shape.problem = strprintf("it is truncated: its header accounts for %u bytes, the file holds %u", *claimed, size);
    } else if (size % page_size != 0) {
        shape.problem = strprintf("it is not a whole number of %u-byte pages (%u bytes)", page_size, size);
    } else if (claimed && size > *claimed && allocated < size) {
        shape.problem = strprintf("it holds %u bytes with unwritten gaps, where its header accounts for %u", size, *claimed);
    }
    return shape;
}

} // namespace wallet
