// The option manager (command line, configuration files, settings file,
// help text), the data directory and the process-level support routines.
#ifndef VORN_UTIL_SYSTEM_H
#define VORN_UTIL_SYSTEM_H

#include <fs.h>
#include <sync.h>
#include <util/settings.h>

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef WIN32
#include <sys/types.h>
#endif

extern const char* const VORN_CONF_FILENAME;
extern const char* const VORN_SETTINGS_FILENAME;

// Data directory

/** $HOME/.vorn, or /.vorn when HOME is unset or empty. */
fs::path DefaultDataDirectory();
/** The data directory (with or without the chain subdirectory), created when needed; empty when -datadir names no directory. */
const fs::path& GetDataDirectory(bool net_specific = true);
/** The directory of the block files, created when needed; empty when -blocksdir names no directory. */
const fs::path& GetBlocksDirectory();
void ClearDataDirectoryCache();
/** The selected chain's folder below the data directory ("" for none); set when a chain is chosen. */
void SelectNetDataSubdir(const std::string& subdir);
/** True when -datadir is unset or empty, or names an existing directory. */
bool DataDirOptionIsValid();
/** Why -datadir is not valid, to follow its quoted value: "does not exist", "is not a directory", or "cannot be
 *  accessed: " and the system's reason (a parent the user may not search, a directory it may not read). Empty when valid. */
std::string DataDirOptionProblem();
/** How a program uses the directories of its start: vorn-cli only reads below them, the node writes too. */
enum class DirectoryUse { Read, Write };
/** Checks what the start reads or makes below the data directory before it does so: the data directory (-datadir,
 *  or the default) and, once a chain is chosen, its chain folder (made when missing, as GetDataDirectory would),
 *  the configuration file, and any -blocksdir and -walletdir. Returns one sentence that names the path and the
 *  system's reason ("Permission denied", "is not a directory"), empty when all can be used. Called before the
 *  configuration files are read and again once the chain is chosen. */
std::string StartupDirectoryProblem(DirectoryUse use);
/** The path itself when absolute, else joined to the data directory. */
fs::path ResolvePathInDataDir(const fs::path& path, bool net_specific = true);
/** Configuration files are resolved in the data directory without the chain subdirectory. */
fs::path ConfigFilePath(const std::string& confpath);

// Option manager

enum class OptionsCategory {
    General,
    Connection,
    Wallet,
    WalletDebug,
    Zmq,
    Debug,
    ChainSelection,
    NodeRelay,
    BlockCreation,
    Rpc,
    Gui,
    Commands,
    RegisterCommands,
    Hidden, // never printed in the help text
};

/** A section name met in a configuration file. */
struct ConfigSectionRecord {
    std::string m_name;
    std::string m_file;
    int m_line;
};

/** The key under which an option's values are stored: the name without one leading "-". */
std::string OptionSettingName(const std::string& arg);

/**
 * Decodes one "name=value" pair: splits a "section." prefix off the name,
 * reads a leading "no" as a negation (false) or, with a false value text, as
 * a double negative (true); otherwise the value text.
 */
util::SettingsValue DecodeOptionValue(std::string& section, std::string& name, const std::string& value);

class ArgsManager
{
public:
    enum Flags : uint32_t {
        OPTION_NEGATABLE = 0x001,
        OPTION_INT = 0x002,
        OPTION_STRING = 0x004,
        OPTION_ANY = OPTION_NEGATABLE | OPTION_INT | OPTION_STRING,
        OPTION_DEBUG_HELP = 0x100,
        OPTION_PER_NETWORK = 0x200,
        OPTION_MASKED = 0x400,
    };

    struct RegisteredOption {
        std::string m_help_param;
        std::string m_help_text;
        unsigned int m_flags;
    };

    // Registration
    void AddArg(const std::string& name, const std::string& help, unsigned int flags, const OptionsCategory& cat);
    void RegisterHiddenOptions(const std::vector<std::string>& names);
    std::optional<unsigned int> LookupOptionFlags(const std::string& name) const;

    // Command line and values
    [[nodiscard]] bool ParseCommandLine(int argc, const char* const argv[], std::string& error);
    void SetActiveNetwork(const std::string& network);
    bool UsesTopSection(const std::string& arg) const;
    util::SettingsValue LookupSetting(const std::string& arg) const;
    std::vector<util::SettingsValue> LookupSettingList(const std::string& arg) const;
    bool HasOption(const std::string& arg) const;
    bool IsOptionNegated(const std::string& arg) const;
    std::string ReadStringOption(const std::string& arg, const std::string& default_value) const;
    int64_t ReadIntOption(const std::string& arg, int64_t default_value) const;
    bool ReadBoolOption(const std::string& arg, bool default_value) const;
    std::vector<std::string> ReadOptionList(const std::string& arg) const;
    void OverrideOption(const std::string& arg, const std::string& value);
    bool SetOptionIfUnset(const std::string& arg, const std::string& value);
    bool SetBoolOptionIfUnset(const std::string& arg, bool value);
    /** The chain chosen by -regtest, -signet, -testnet or -chain; throws std::runtime_error for a conflict. */
    std::string SelectedChainName() const;

    // Diagnostics
    std::set<std::string> ListMisplacedSectionOptions() const;
    std::list<ConfigSectionRecord> ListUnknownSections() const;

    // Configuration files
    bool ReadConfigText(std::istream& stream, const std::string& filepath, std::string& error,
                        bool ignore_invalid_keys = false);
    bool ReadConfigFiles(std::string& error, bool ignore_invalid_keys = false);

    // Help and option log
    std::string BuildHelpText() const;
    void LogAllOptions() const;
    void LogOptionGroup(const std::string& prefix, const std::string& section,
                        const std::map<std::string, std::vector<util::SettingsValue>>& args) const;

    // Settings file
    bool SettingsFilePath(fs::path* filepath = nullptr, bool temp = false) const;
    bool LoadSettingsFile(std::vector<std::string>* errors = nullptr);
    bool SaveSettingsFile(std::vector<std::string>* errors = nullptr) const;
    bool PrepareSettings(std::string& error);

    /** Runs fn on the settings store under the manager's lock. */
    template <typename Fn>
    auto WithSettingsLocked(Fn&& fn)
    {
        LOCK(cs_args);
        return fn(m_settings);
    }

    /** Forgets every registration and value (tests). */
    void ClearArgs();

private:
    //! Appends the includeconf values of a section from position skip on; false on a value that names no file.
    bool GatherIncludes(const std::string& section, size_t skip, std::vector<std::string>& names,
                        size_t& count) const;

    mutable RecursiveMutex cs_args;
    util::Settings m_settings GUARDED_BY(cs_args);
    std::string m_network GUARDED_BY(cs_args);
    std::set<std::string> m_network_only_args GUARDED_BY(cs_args);
    std::map<OptionsCategory, std::map<std::string, RegisteredOption>> m_available_args GUARDED_BY(cs_args);
    std::list<ConfigSectionRecord> m_config_sections GUARDED_BY(cs_args);
};

extern ArgsManager g_option_manager;

// Help

void RegisterHelpOptions(ArgsManager& args);
bool IsHelpRequested(const ArgsManager& args);
std::string HelpHeading(const std::string& message);
std::string HelpEntry(const std::string& option, const std::string& message);

/** Appends each text to errors when given, else logs it. */
void ReportSettingsErrors(const std::vector<std::string>& texts, std::vector<std::string>* errors);
std::string JoinStrings(const std::vector<std::string>& list, const std::string& separator);

// Process environment

void PrepareProcessEnvironment();
bool StartNetworkStack();

/** Runs a notification command through the shell and waits for it. */
void runCommand(const std::string& command);

#ifndef WIN32
/**
 * Held from the start of a child process until it runs its own program
 * (started by SpawnProgram, which has it close what it inherited first) or,
 * for a fork that runs on in this program, until it has closed what it
 * inherited, and while a descriptor that carries a flock() is closed. Until
 * then the child holds a copy of every descriptor and, with it, any flock()
 * the parent has let go of.
 */
extern Mutex g_child_start_mutex;
/** Closes a descriptor that may carry a flock(), never while a starting child holds a copy of it. */
void CloseLockHolder(int fd);
/**
 * In a child just forked from this process: closes every descriptor from
 * first on, so that none of the parent's flock()s stays held by the child.
 */
void CloseInheritedDescriptors(int first);
/**
 * Starts program with the arguments, stdin_fd, stdout_fd and stderr_fd as its
 * standard input, output and error (-1: this process's own), and no other
 * descriptor of this process.
 * A child's exec closes its copies of the close-on-exec descriptors only
 * after its start has returned to the parent: a flock() the parent lets go
 * of in that moment would stay held by the child. This child closes them
 * itself before its exec (the C library's closefrom action: glibc 2.34 or
 * later). Returns the child, or -1 with errno set.
 */
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments, int stdin_fd, int stdout_fd,
                   int stderr_fd) EXCLUSIVE_LOCKS_REQUIRED(g_child_start_mutex);
#endif
/** The text in single quotes for a POSIX shell, embedded single quotes escaped. */
std::string QuoteForShell(const std::string& text);
/** Replaces every occurrence of the placeholder in a notification command with the shell-quoted value. */
std::string SubstituteCommandValue(std::string command, const std::string& placeholder, const std::string& value);

std::string FormatCopyrightLines(const std::string& prefix);
void ReportExceptionAndContinue(const std::exception* pex, const std::string& thread_name);
void LowerThreadPriorityBatch();
/** Puts the calling thread in the normal scheduling class, whatever the thread that started it used. */
void UseNormalThreadPriority();
int CountCpuCores();
int64_t GetProcessStartTime();

#endif // VORN_UTIL_SYSTEM_H
