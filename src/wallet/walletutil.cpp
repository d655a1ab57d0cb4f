#include <wallet/walletutil.h>

#include <logging.h>
#include <util/system.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

#ifndef WIN32
#include <fcntl.h>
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

fs::path WalletDirectory()
{
    if (g_option_manager.HasOption("-walletdir")) {
        const fs::path path = fs::PathFromString(g_option_manager.ReadStringOption("-walletdir", ""));
        return fs::is_directory(path) ? path : fs::path();
    }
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
            if (entry.is_directory()) {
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

} // namespace wallet
