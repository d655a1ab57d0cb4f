#include <util/system.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/chainnames.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/time.h>
#include <util/translation.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <fstream>
#include <locale>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <utility>

#ifndef WIN32
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

const char* const VORN_CONF_FILENAME = "vorn.conf";
const char* const VORN_SETTINGS_FILENAME = "settings.json";

ArgsManager g_option_manager;

// ---------------------------------------------------------------------------
// Data directory

static RecursiveMutex g_datadir_cache_lock;
static fs::path g_cached_datadir_base GUARDED_BY(g_datadir_cache_lock);
static fs::path g_cached_datadir_net GUARDED_BY(g_datadir_cache_lock);
static fs::path g_cached_blocks_path GUARDED_BY(g_datadir_cache_lock);
// Unset until a chain is chosen: the chain-specific paths need one.
static std::optional<std::string> g_net_data_subdir GUARDED_BY(g_datadir_cache_lock);

static const std::string& NetDataSubdir() EXCLUSIVE_LOCKS_REQUIRED(g_datadir_cache_lock)
{
    AssertLockHeld(g_datadir_cache_lock);
    return *Assert(g_net_data_subdir);
}

void SelectNetDataSubdir(const std::string& subdir)
{
    LOCK(g_datadir_cache_lock);
    g_net_data_subdir = subdir;
}

//! Drops trailing "." elements and separators; the result names the same directory.
static fs::path StripTrailingDots(const fs::path& path)
{
    fs::path result = path;
    while (result.has_relative_path()) {
        const fs::path name = result.filename();
        if (!name.empty() && name != ".") break;
        result = result.parent_path();
    }
    return result;
}

static void FinishDirectory(fs::path& path)
{
    const fs::path stripped = StripTrailingDots(path);
    // A directory that could not be made cannot be compared: the start reports it.
    std::error_code ec;
    Assert(fs::equivalent(stripped, path, ec) || ec);
    path = stripped;
}

// Windows: DefaultDataDirectory, PrepareProcessEnvironment, StartNetworkStack,
// runCommand, ReportExceptionAndContinue and LowerThreadPriorityBatch are in
// compat/win32/.
#ifndef WIN32
fs::path DefaultDataDirectory()
{
    const char* home = std::getenv("HOME");
    const fs::path base = (home == nullptr || home[0] == '\0') ? fs::path("/") : fs::path(home);
    return base / ".vorn";
}
#endif

//! Makes a missing data directory (or chain folder) and, when new, its wallet directory.
static bool MakeDataDirectory(const fs::path& path, std::error_code& ec)
{
    if (fs::create_directories(path, ec)) {
        // First run: give the new data directory its wallet directory.
        fs::create_directories(path / "wallets", ec);
    }
    return !ec;
}

const fs::path& GetDataDirectory(bool net_specific)
{
    LOCK(g_datadir_cache_lock);
    fs::path& path = net_specific ? g_cached_datadir_net : g_cached_datadir_base;
    if (!path.empty()) return path;

    const std::string datadir = g_option_manager.ReadStringOption("-datadir", "");
    if (!datadir.empty()) {
        std::error_code ec;
        path = fs::absolute(fs::PathFromString(datadir));
        if (!fs::is_directory(path, ec)) {
            path = fs::path();
            return path;
        }
    } else {
        path = DefaultDataDirectory();
    }
    if (net_specific && !NetDataSubdir().empty()) {
        path /= NetDataSubdir();
    }
    // A directory that cannot be made is reported by StartupDirectoryProblem; the path stays the one named.
    std::error_code ec;
    MakeDataDirectory(path, ec);
    FinishDirectory(path);
    return path;
}

const fs::path& GetBlocksDirectory()
{
    LOCK(g_datadir_cache_lock);
    fs::path& path = g_cached_blocks_path;
    if (!path.empty()) return path;

    if (g_option_manager.HasOption("-blocksdir")) {
        std::error_code ec;
        path = fs::absolute(fs::PathFromString(g_option_manager.ReadStringOption("-blocksdir", "")));
        if (!fs::is_directory(path, ec)) {
            path = fs::path();
            return path;
        }
    } else {
        path = GetDataDirectory(false);
    }
    if (!NetDataSubdir().empty()) path /= NetDataSubdir();
    path /= "blocks";
    std::error_code ec;
    fs::create_directories(path, ec);
    FinishDirectory(path);
    return path;
}

void ClearDataDirectoryCache()
{
    LOCK(g_datadir_cache_lock);
    g_cached_datadir_base = fs::path();
    g_cached_datadir_net = fs::path();
    g_cached_blocks_path = fs::path();
}

#ifndef WIN32
//! The system's text for an error number ("Permission denied").
static std::string SystemReason(int error)
{
    return std::error_code(error, std::generic_category()).message();
}
#endif

//! Empty when path is a directory the program may use; else what follows its quoted name in a sentence.
static std::string DirectoryProblem(const fs::path& path, DirectoryUse use)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        return "cannot be accessed: " + ec.message();
    }
    if (!fs::exists(status)) return "does not exist";
    if (!fs::is_directory(status)) return "is not a directory";
#ifndef WIN32
    if (access(fs::PathToString(path).c_str(), R_OK | X_OK) != 0) return "cannot be accessed: " + SystemReason(errno);
    if (use == DirectoryUse::Write && access(fs::PathToString(path).c_str(), W_OK) != 0) {
        return "cannot be written to: " + SystemReason(errno);
    }
#else
    // Listing shows whether the directory can be read; a write is found refused when it is made.
    (void)use;
    fs::directory_iterator listing(path, ec);
    if (ec) return "cannot be accessed: " + ec.message();
#endif
    return "";
}

//! Empty when path is a readable file or absent; else what follows its quoted name in a sentence.
static std::string ReadableFileProblem(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return "cannot be read: " + ec.message();
    if (!fs::exists(status)) return "";
    if (fs::is_directory(status)) return "is a directory";
#ifndef WIN32
    if (access(fs::PathToString(path).c_str(), R_OK) != 0) return "cannot be read: " + SystemReason(errno);
#endif
    return "";
}

std::string DataDirOptionProblem()
{
    const std::string datadir = g_option_manager.ReadStringOption("-datadir", "");
    if (datadir.empty()) return "";
    std::error_code ec;
    const fs::path path = fs::absolute(fs::PathFromString(datadir), ec);
    if (ec) return "cannot be accessed: " + ec.message();
    return DirectoryProblem(path, DirectoryUse::Read);
}

std::string StartupDirectoryProblem(DirectoryUse use)
{
    const ArgsManager& args = g_option_manager;
    const std::string datadir = args.ReadStringOption("-datadir", "");
    std::error_code ec;
    fs::path base;
    if (!datadir.empty()) {
        base = fs::absolute(fs::PathFromString(datadir), ec);
        const std::string problem = ec ? "cannot be accessed: " + ec.message() : DirectoryProblem(base, use);
        if (!problem.empty()) return strprintf("Specified data directory \"%s\" %s.", datadir, problem);
    } else {
        base = DefaultDataDirectory();
        if (!MakeDataDirectory(base, ec)) {
            return strprintf("Data directory \"%s\" cannot be created: %s.", fs::PathToString(base), ec.message());
        }
        if (const std::string problem = DirectoryProblem(base, use); !problem.empty()) {
            return strprintf("Data directory \"%s\" %s.", fs::PathToString(base), problem);
        }
    }

    std::optional<std::string> subdir;
    {
        LOCK(g_datadir_cache_lock);
        subdir = g_net_data_subdir;
    }
    if (subdir && !subdir->empty()) {
        const fs::path chain_dir = base / fs::PathFromString(*subdir);
        if (!MakeDataDirectory(chain_dir, ec)) {
            return strprintf("Data directory \"%s\" cannot be created: %s.", fs::PathToString(chain_dir), ec.message());
        }
        if (const std::string problem = DirectoryProblem(chain_dir, use); !problem.empty()) {
            return strprintf("Data directory \"%s\" %s.", fs::PathToString(chain_dir), problem);
        }
    }

    const std::string conf = args.ReadStringOption("-conf", VORN_CONF_FILENAME);
    if (!conf.empty()) {
        fs::path conf_path = fs::PathFromString(conf);
        if (!conf_path.has_root_directory()) conf_path = base / conf_path;
        if (const std::string problem = ReadableFileProblem(conf_path); !problem.empty()) {
            return strprintf("%s \"%s\" %s.", args.HasOption("-conf") ? "Specified configuration file" : "Configuration file",
                             fs::PathToString(conf_path), problem);
        }
    }

    if (args.HasOption("-blocksdir")) {
        const std::string value = args.ReadStringOption("-blocksdir", "");
        const fs::path path = fs::absolute(fs::PathFromString(value), ec);
        const std::string problem = ec ? "cannot be accessed: " + ec.message() : DirectoryProblem(path, use);
        if (!problem.empty()) return strprintf("Specified blocks directory \"%s\" %s.", value, problem);
    }

    // The wallet's start names a missing or relative -walletdir itself; a path it may not look at is named here.
    if (args.HasOption("-walletdir") && !args.ReadBoolOption("-disablewallet", false)) {
        const std::string value = args.ReadStringOption("-walletdir", "");
        const std::string problem = DirectoryProblem(fs::PathFromString(value), use);
        if (problem.rfind("cannot be", 0) == 0) return strprintf("Specified -walletdir \"%s\" %s.", value, problem);
    }
    return "";
}

bool DataDirOptionIsValid()
{
    return DataDirOptionProblem().empty();
}

fs::path ResolvePathInDataDir(const fs::path& path, bool net_specific)
{
    if (path.has_root_directory()) return path;
    return GetDataDirectory(net_specific) / path;
}

fs::path ConfigFilePath(const std::string& confpath)
{
    return ResolvePathInDataDir(fs::PathFromString(confpath), false);
}

// ---------------------------------------------------------------------------
// Option values

std::string OptionSettingName(const std::string& arg)
{
    return (!arg.empty() && arg[0] == '-') ? arg.substr(1) : arg;
}

util::SettingsValue DecodeOptionValue(std::string& section, std::string& name, const std::string& value)
{
    if (const size_t dot = name.find('.'); dot != std::string::npos) {
        section = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    if (name.substr(0, 2) == "no") {
        name = name.substr(2);
        if (value.empty() || TextToInt(value) != 0) return util::SettingsValue(false);
        LogFormatted("Warning: parsed potentially confusing double-negative -%s=%s\n", name, value);
        return util::SettingsValue(true);
    }
    return util::SettingsValue(value);
}

static std::string SettingToString(const util::SettingsValue& value, const std::string& default_value)
{
    if (value.isNull()) return default_value;
    if (value.isFalse()) return "0";
    if (value.isTrue()) return "1";
    return value.get_str();
}

static int64_t SettingToInt(const util::SettingsValue& value, int64_t default_value)
{
    if (value.isNull()) return default_value;
    if (value.isFalse()) return 0;
    if (value.isTrue()) return 1;
    if (value.isNum()) return value.get_int64();
    return TextToInt64(value.get_str());
}

static bool SettingToBool(const util::SettingsValue& value, bool default_value)
{
    if (value.isNull()) return default_value;
    if (value.isBool()) return value.get_bool();
    const std::string& str = value.get_str();
    return str.empty() || TextToInt(str) != 0;
}

void ArgsManager::AddArg(const std::string& name, const std::string& help, unsigned int flags,
                         const OptionsCategory& cat)
{
    const size_t eq_index = name.find('=');
    const std::string arg_name = name.substr(0, eq_index);
    const std::string help_param = eq_index == std::string::npos ? std::string() : name.substr(eq_index);

    LOCK(cs_args);
    std::map<std::string, RegisteredOption>& arg_map = m_available_args[cat];
    const bool inserted = arg_map.emplace(arg_name, RegisteredOption{help_param, help, flags}).second;
    Assert(inserted); // registering one name twice in one category is a programming error

    if (flags & OPTION_PER_NETWORK) m_network_only_args.insert(arg_name);
}

void ArgsManager::RegisterHiddenOptions(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        AddArg(name, "", OPTION_ANY, OptionsCategory::Hidden);
    }
}

std::optional<unsigned int> ArgsManager::LookupOptionFlags(const std::string& name) const
{
    LOCK(cs_args);
    for (const auto& arg_map : m_available_args) {
        if (const auto it = arg_map.second.find(name); it != arg_map.second.end()) {
            return it->second.m_flags;
        }
    }
    return std::nullopt;
}

bool ArgsManager::ParseCommandLine(int argc, const char* const argv[], std::string& error)
{
    LOCK(cs_args);
    m_settings.command_line_values.clear();

    for (int i = 1; i < argc; i++) {
        std::string key(argv[i]);
        if (key == "-") break; // a lone dash ends the options

        std::string val;
        if (const size_t is_index = key.find('='); is_index != std::string::npos) {
            val = key.substr(is_index + 1);
            key.erase(is_index);
        }
#ifdef WIN32
        key = AsciiLowercase(key);
        if (key[0] == '/') key[0] = '-';
#endif
        if (key.empty() || key[0] != '-') break; // the first positional argument ends the options

        // "--foo" is read as "-foo"
        if (key.length() > 1 && key[1] == '-') key.erase(0, 1);
        key.erase(0, 1);

        std::string section;
        const util::SettingsValue value = DecodeOptionValue(section, key, val);
        const std::optional<unsigned int> flags = LookupOptionFlags("-" + key);

        if (!flags || !section.empty()) {
            error = strprintf("Invalid parameter %s", argv[i]);
            return false;
        }
        if (value.isBool() && !(*flags & OPTION_NEGATABLE)) {
            error = strprintf("Negating of -%s is meaningless and therefore forbidden", key);
            return false;
        }
        m_settings.command_line_values[key].push_back(value);
    }

    // Configuration files may only be included from the top configuration file.
    bool success = true;
    if (const auto includes = m_settings.command_line_values.find("includeconf");
        includes != m_settings.command_line_values.end()) {
        const util::SettingsSpan values{includes->second};
        for (const util::SettingsValue* include = values.begin(); include != values.end(); ++include) {
            if (include->isStr()) {
                error += "-includeconf cannot be used from commandline; -includeconf=" + include->get_str() + "\n";
            } else {
                error += "-includeconf cannot be used from commandline; -noincludeconf must not be given a false value\n";
            }
            success = false;
        }
    }
    return success;
}

void ArgsManager::SetActiveNetwork(const std::string& network)
{
    LOCK(cs_args);
    m_network = network;
}

bool ArgsManager::UsesTopSection(const std::string& arg) const
{
    LOCK(cs_args);
    if (m_network == chainnames::MAIN) return true;
    return m_network_only_args.count(arg) == 0;
}

util::SettingsValue ArgsManager::LookupSetting(const std::string& arg) const
{
    LOCK(cs_args);
    return util::ResolveSetting(m_settings, m_network, OptionSettingName(arg), !UsesTopSection(arg),
                                /*for_chain_name=*/false);
}

std::vector<util::SettingsValue> ArgsManager::LookupSettingList(const std::string& arg) const
{
    LOCK(cs_args);
    return util::ResolveSettingList(m_settings, m_network, OptionSettingName(arg), !UsesTopSection(arg));
}

bool ArgsManager::HasOption(const std::string& arg) const { return !LookupSetting(arg).isNull(); }

bool ArgsManager::IsOptionNegated(const std::string& arg) const { return LookupSetting(arg).isFalse(); }

std::string ArgsManager::ReadStringOption(const std::string& arg, const std::string& default_value) const
{
    return SettingToString(LookupSetting(arg), default_value);
}

int64_t ArgsManager::ReadIntOption(const std::string& arg, int64_t default_value) const
{
    return SettingToInt(LookupSetting(arg), default_value);
}

bool ArgsManager::ReadBoolOption(const std::string& arg, bool default_value) const
{
    return SettingToBool(LookupSetting(arg), default_value);
}

std::vector<std::string> ArgsManager::ReadOptionList(const std::string& arg) const
{
    std::vector<std::string> result;
    for (const util::SettingsValue& value : LookupSettingList(arg)) {
        result.push_back(SettingToString(value, ""));
    }
    return result;
}

void ArgsManager::OverrideOption(const std::string& arg, const std::string& value)
{
    LOCK(cs_args);
    m_settings.forced_values[OptionSettingName(arg)] = value;
}

bool ArgsManager::SetOptionIfUnset(const std::string& arg, const std::string& value)
{
    LOCK(cs_args);
    if (HasOption(arg)) return false;
    OverrideOption(arg, value);
    return true;
}

bool ArgsManager::SetBoolOptionIfUnset(const std::string& arg, bool value)
{
    return SetOptionIfUnset(arg, value ? "1" : "0");
}

std::string ArgsManager::SelectedChainName() const
{
    LOCK(cs_args);
    auto get_net = [&](const std::string& arg) EXCLUSIVE_LOCKS_REQUIRED(cs_args) {
        const util::SettingsValue value = util::ResolveSetting(m_settings, /*section=*/"", OptionSettingName(arg),
                                                               /*skip_default_section=*/false,
                                                               /*for_chain_name=*/true);
        if (value.isNull()) return false;
        if (value.isBool()) return value.get_bool();
        const std::string& str = value.get_str();
        return str.empty() || TextToInt(str) != 0;
    };

    const bool fRegTest = get_net("-regtest");
    const bool fSigNet = get_net("-signet");
    const bool fTestNet = get_net("-testnet");
    const bool is_chain_arg_set = HasOption("-chain");

    if ((int)is_chain_arg_set + (int)fRegTest + (int)fSigNet + (int)fTestNet > 1) {
        throw std::runtime_error("Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one.");
    }
    if (fRegTest) return chainnames::REGTEST;
    if (fSigNet) return chainnames::SIGNET;
    if (fTestNet) return chainnames::TESTNET;
    return ReadStringOption("-chain", chainnames::MAIN);
}

std::set<std::string> ArgsManager::ListMisplacedSectionOptions() const
{
    LOCK(cs_args);
    std::set<std::string> unsuitables;
    if (m_network.empty() || m_network == chainnames::MAIN) return unsuitables;
    for (const std::string& arg : m_network_only_args) {
        if (util::SetOnlyInDefaultSection(m_settings, m_network, OptionSettingName(arg))) {
            unsuitables.insert(arg);
        }
    }
    return unsuitables;
}

std::list<ConfigSectionRecord> ArgsManager::ListUnknownSections() const
{
    static const std::set<std::string> available_sections{
        chainnames::REGTEST, chainnames::SIGNET, chainnames::TESTNET, chainnames::MAIN};
    LOCK(cs_args);
    std::list<ConfigSectionRecord> unrecognized = m_config_sections;
    unrecognized.remove_if([](const ConfigSectionRecord& record) { return available_sections.count(record.m_name); });
    return unrecognized;
}

void ArgsManager::ClearArgs()
{
    LOCK(cs_args);
    m_settings = {};
    m_network.clear();
    m_network_only_args.clear();
    m_available_args.clear();
    m_config_sections.clear();
}

// ---------------------------------------------------------------------------
// Help

void RegisterHelpOptions(ArgsManager& args)
{
    args.AddArg("-?", "Print this help message and exit", ArgsManager::OPTION_ANY, OptionsCategory::General);
    args.RegisterHiddenOptions({"-h", "-help"});
}

bool IsHelpRequested(const ArgsManager& args)
{
    return args.HasOption("-?") || args.HasOption("-h") || args.HasOption("-help") || args.HasOption("-help-debug");
}

static const int HELP_SCREEN_WIDTH = 72;
static const int HELP_OPTION_INDENT = 2;
static const int HELP_MESSAGE_INDENT = 7;

std::string HelpHeading(const std::string& message) { return message + "\n\n"; }

std::string HelpEntry(const std::string& option, const std::string& message)
{
    return std::string(HELP_OPTION_INDENT, ' ') + option + "\n" + std::string(HELP_MESSAGE_INDENT, ' ') +
           WrapParagraph(message, HELP_SCREEN_WIDTH, HELP_MESSAGE_INDENT) + "\n\n";
}

std::string ArgsManager::BuildHelpText() const
{
    const bool show_debug = ReadBoolOption("-help-debug", false);

    std::string usage;
    LOCK(cs_args);
    for (const auto& arg_map : m_available_args) {
        switch (arg_map.first) {
        case OptionsCategory::General: usage += HelpHeading("Options:"); break;
        case OptionsCategory::Connection: usage += HelpHeading("Connection options:"); break;
        case OptionsCategory::Wallet: usage += HelpHeading("Wallet options:"); break;
        case OptionsCategory::WalletDebug:
            if (show_debug) usage += HelpHeading("Wallet debugging/testing options:");
            break;
        case OptionsCategory::Zmq: usage += HelpHeading("ZeroMQ notification options:"); break;
        case OptionsCategory::Debug: usage += HelpHeading("Debugging/Testing options:"); break;
        case OptionsCategory::ChainSelection: usage += HelpHeading("Chain selection options:"); break;
        case OptionsCategory::NodeRelay: usage += HelpHeading("Node relay options:"); break;
        case OptionsCategory::BlockCreation: usage += HelpHeading("Block creation options:"); break;
        case OptionsCategory::Rpc: usage += HelpHeading("RPC server options:"); break;
        case OptionsCategory::Gui: usage += HelpHeading("UI Options:"); break;
        case OptionsCategory::Commands: usage += HelpHeading("Commands:"); break;
        case OptionsCategory::RegisterCommands: usage += HelpHeading("Register Commands:"); break;
        case OptionsCategory::Hidden: return usage; // hidden options, and nothing after them, are never shown
        }

        for (const auto& arg : arg_map.second) {
            if (!show_debug && (arg.second.m_flags & OPTION_DEBUG_HELP)) continue;
            usage += HelpEntry(arg.first + arg.second.m_help_param, arg.second.m_help_text);
        }
    }
    return usage;
}

// ---------------------------------------------------------------------------
// Option log

void ArgsManager::LogOptionGroup(const std::string& prefix, const std::string& section,
                                 const std::map<std::string, std::vector<util::SettingsValue>>& args) const
{
    LOCK(cs_args);
    const std::string section_str = section.empty() ? "" : "[" + section + "] ";
    for (const auto& arg : args) {
        for (const util::SettingsValue& value : arg.second) {
            const std::optional<unsigned int> flags = LookupOptionFlags("-" + arg.first);
            if (!flags) continue;
            const std::string value_str = (*flags & OPTION_MASKED) ? "****" : value.write();
            LogFormatted("%s %s%s=%s\n", prefix, section_str, arg.first, value_str);
        }
    }
}

void ArgsManager::LogAllOptions() const
{
    LOCK(cs_args);
    for (const auto& section : m_settings.config_sections) {
        LogOptionGroup("Config file arg:", section.first, section.second);
    }
    for (const auto& setting : m_settings.rw_settings) {
        const std::optional<unsigned int> flags = LookupOptionFlags("-" + setting.first);
        const bool masked = flags && (*flags & OPTION_MASKED);
        LogFormatted("Setting file arg: %s = %s\n", setting.first, masked ? "****" : setting.second.write());
    }
    LogOptionGroup("Command-line arg:", "", m_settings.command_line_values);
}

// ---------------------------------------------------------------------------
// Settings file

void ReportSettingsErrors(const std::vector<std::string>& texts, std::vector<std::string>* errors)
{
    for (const std::string& text : texts) {
        if (errors) {
            errors->push_back(text);
        } else {
            LogFormatted("%s\n", text);
        }
    }
}

std::string JoinStrings(const std::vector<std::string>& list, const std::string& separator)
{
    std::string result;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) result += separator;
        result += list[i];
    }
    return result;
}

bool ArgsManager::SettingsFilePath(fs::path* filepath, bool temp) const
{
    if (IsOptionNegated("-settings")) return false;
    if (filepath) {
        std::string settings = ReadStringOption("-settings", VORN_SETTINGS_FILENAME);
        if (temp) settings += ".tmp";
        *filepath = ResolvePathInDataDir(fs::PathFromString(settings), /*net_specific=*/true);
    }
    return true;
}

bool ArgsManager::LoadSettingsFile(std::vector<std::string>* errors)
{
    fs::path path;
    if (!SettingsFilePath(&path, /*temp=*/false)) return true; // settings file disabled

    LOCK(cs_args);
    m_settings.rw_settings.clear();
    std::vector<std::string> read_errors;
    if (!util::ReadSettingsJson(path, m_settings.rw_settings, read_errors)) {
        ReportSettingsErrors(read_errors, errors);
        return false;
    }
    for (const auto& setting : m_settings.rw_settings) {
        std::string section;
        std::string key = setting.first;
        (void)DecodeOptionValue(section, key, /*value=*/""); // drops a "section." prefix and a leading "no"
        if (!LookupOptionFlags("-" + key)) {
            LogFormatted("Ignoring unknown rw_settings value %s\n", setting.first);
        }
    }
    return true;
}

bool ArgsManager::SaveSettingsFile(std::vector<std::string>* errors) const
{
    fs::path path, path_tmp;
    if (!SettingsFilePath(&path, /*temp=*/false) || !SettingsFilePath(&path_tmp, /*temp=*/true)) {
        throw std::logic_error("Attempt to write settings file when dynamic settings are disabled.");
    }

    LOCK(cs_args);
    std::vector<std::string> write_errors;
    if (!util::WriteSettingsJson(path, m_settings.rw_settings, write_errors, path_tmp)) {
        ReportSettingsErrors(write_errors, errors);
        return false;
    }
    return true;
}

bool ArgsManager::PrepareSettings(std::string& error)
{
    if (!SettingsFilePath()) return true; // settings file disabled

    std::vector<std::string> errors;
    if (!LoadSettingsFile(&errors)) {
        error = strprintf("Failed loading settings file:\n- %s\n", JoinStrings(errors, "\n- "));
        return false;
    }
    if (!SaveSettingsFile(&errors)) {
        error = strprintf("Failed saving settings file:\n- %s\n", JoinStrings(errors, "\n- "));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Process environment

static const int64_t g_process_start_time = GetTime();

int64_t GetProcessStartTime() { return g_process_start_time; }

#ifndef WIN32
void PrepareProcessEnvironment()
{
    try {
        std::locale(""); // throws when the environment names a locale that is not installed
    } catch (const std::runtime_error&) {
        ::setenv("LC_ALL", "C.UTF-8", 1);
    }
    // std::filesystem converts paths with the platform's narrow encoding; it has no
    // lazily created conversion locale that would need settling here.
}

bool StartNetworkStack() { return true; }

Mutex g_child_start_mutex;

void CloseLockHolder(int fd)
{
    if (fd < 0) return;
    LOCK(g_child_start_mutex);
    ::close(fd);
}

void CloseInheritedDescriptors(int first)
{
    if (::close_range(unsigned(first), ~0U, 0) == 0) return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? std::min(limit, 1L << 20) : 1024L); ++fd) ::close(int(fd));
}

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments, int stdin_fd, int stdout_fd, int stderr_fd)
{
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    int result = ::posix_spawn_file_actions_init(&actions);
    if (result != 0) {
        errno = result;
        return -1;
    }
    const int given[] = {stdin_fd, stdout_fd, stderr_fd};
    for (int target = 0; target < 3 && result == 0; ++target) {
        if (given[target] >= 0) result = ::posix_spawn_file_actions_adddup2(&actions, given[target], target);
    }
    if (result == 0) result = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (result == 0) result = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        errno = result;
        return -1;
    }
    return pid;
}

void runCommand(const std::string& command)
{
    if (command.empty()) return;
    // As system() does, but the child is started under g_child_start_mutex;
    // the command itself runs without it.
    pid_t pid;
    {
        LOCK(g_child_start_mutex);
        pid = SpawnProgram("/bin/sh", {"-c", command}, -1, -1, -1);
    }
    int status = -1;
    if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    }
    if (status != 0) {
        LogFormatted("runCommand error: system(%s) returned %d\n", command, status);
    }
}
#endif

std::string QuoteForShell(const std::string& text)
{
    std::string result = "'";
    for (const char c : text) {
        if (c == '\'') {
            result += "'\"'\"'";
        } else {
            result += c;
        }
    }
    result += "'";
    return result;
}

std::string SubstituteCommandValue(std::string command, const std::string& placeholder, const std::string& value)
{
    if (placeholder.empty()) return command;
    const std::string quoted = QuoteForShell(value);
    size_t pos = 0;
    while ((pos = command.find(placeholder, pos)) != std::string::npos) {
        command.replace(pos, placeholder.size(), quoted);
        pos += quoted.size();
    }
    return command;
}

std::string FormatCopyrightLines(const std::string& prefix)
{
    const char* const developers_format = "The %s developers";
    const std::string developers =
        strprintf(G_TRANSLATION_FUN ? G_TRANSLATION_FUN(developers_format) : std::string(developers_format),
                  "Vorn Core");
    std::string result = prefix + developers;

    // Credit the projects this code grew from unless the developers line already names them.
    if (developers.find("Zurer Project") == std::string::npos) {
        static const std::string older_years = "2019-2024";
        static const std::string oldest_years = "2016-2019";
        std::string older = prefix;
        for (size_t i = 0; i + 4 <= older.size(); ++i) {
            const bool is_year = std::all_of(older.begin() + i, older.begin() + i + 4,
                                             [](char c) { return c >= '0' && c <= '9'; });
            if (is_year) {
                older.replace(i, 4, older_years);
                break;
            }
        }
        std::string oldest = older;
        if (const size_t pos = oldest.find(older_years); pos != std::string::npos) {
            oldest.replace(pos, older_years.size(), oldest_years);
        }
        result += "\n" + older + "The Zurer Project developers";
        result += "\n" + oldest + "The MWEB Project developers";
    }
    return result;
}

#ifndef WIN32
void ReportExceptionAndContinue(const std::exception* pex, const std::string& thread_name)
{
    std::string message;
    if (pex) {
        std::string type_name = typeid(*pex).name();
        if (!type_name.empty() && type_name[0] == '*') type_name.erase(0, 1);
        message = strprintf("EXCEPTION: %s       \n%s       \n%s in %s       \n", type_name, pex->what(), "vorn",
                            thread_name);
    } else {
        message = strprintf("UNKNOWN EXCEPTION       \n%s in %s       \n", "vorn", thread_name);
    }
    LogFormatted("\n\n************************\n%s\n", message);
    tfm::format(std::cerr, "\n\n************************\n%s\n", message);
}

namespace {
void SetThreadSchedulingPolicy(int policy)
{
    struct sched_param param;
    param.sched_priority = 0;
    const int rc = pthread_setschedparam(pthread_self(), policy, &param);
    if (rc != 0) {
        LogFormatted("Failed to pthread_setschedparam: %s\n", std::strerror(rc));
    }
}
} // namespace

void LowerThreadPriorityBatch() { SetThreadSchedulingPolicy(SCHED_BATCH); }

void UseNormalThreadPriority() { SetThreadSchedulingPolicy(SCHED_OTHER); }
#endif

int CountCpuCores()
{
#if defined(__linux__)
    // The processors this process may run on (taskset, cgroup cpusets), which
    // may be fewer than the machine has. The mask grows until the kernel's fits.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int rc = sched_getaffinity(0, size, set);
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0) {
            if (count > 0) return count;
            break;
        }
        if (errno != EINVAL) break;
    }
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
}
