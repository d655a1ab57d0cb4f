#include <wallet/rpc_dump.h>

#include <clientversion.h>
#include <fs.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <support/allocators/secure.h>
#include <support/cleanse.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/fileops.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/records.h>
#include <wallet/rpc_import.h>
#include <wallet/rpc_util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <univalue.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wallet {

std::string EscapeDumpLabel(const std::string& label)
{
    std::string out;
    out.reserve(label.size());
    for (const char c : label) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x21 && byte <= 0x7F && byte != '%') {
            out += c;
        } else {
            out += strprintf("%%%02x", byte);
        }
    }
    return out;
}

std::string UnescapeDumpLabel(const std::string& text)
{
    // The value of a hexadecimal digit, or -1 for any other byte.
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '%' && pos + 2 < text.size()) {
            const int high = digit(text[pos + 1]);
            const int low = digit(text[pos + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high << 4 | low);
                pos += 2;
                continue;
            }
        }
        // No escape of ours: the text stands as it is.
        out += text[pos];
    }
    return out;
}

namespace {

/** A line of a dump, kept in locked memory because key lines hold private keys. */
using DumpLine = SecureString;

/** Appends text and wipes the source, which held a secret. */
void AppendSecret(DumpLine& line, std::string&& secret)
{
    line.append(secret);
    memory_cleanse(secret.data(), secret.size());
}

/** The last processed block's time; an internal fault when the chain does not know it. */
int64_t LastProcessedBlockTime(const CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    int64_t time{0};
    CHECK_NONFATAL(wallet.chain().findBlock(wallet.GetLastBlockHash(), interfaces::FoundBlock().time(time)));
    return time;
}

/** The address a key is listed under when no address-book entry names it. */
CTxDestination UnlabelledDestination(const CWallet& wallet, const CPubKey& pubkey, const CKeyMetadata* metadata,
                                     const SecretKey& scan_secret)
{
    const bool mweb_key = metadata && !metadata->hdKeypath.empty() && metadata->hdKeypath[0] == 'x';
    const OutputType type = mweb_key ? OutputType::MWEB : wallet.m_address_type;
    // Without a scan secret there is no stealth address to show: the key-hash address stands in.
    if (type == OutputType::MWEB && scan_secret.IsNull()) return PKHash(pubkey);
    return GetDestinationForKey(pubkey, type, scan_secret);
}

/** The content of a dump file, line by line through emit; false as soon as emit fails. */
bool ProduceDump(const CWallet& wallet, const LegacyScriptPubKeyMan& spk_man, const std::function<bool(const DumpLine&)>& emit)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex, spk_man.m_key_store_mutex)
{
    std::map<CKeyID, int64_t> birth_times;
    wallet.GetKeyBirthTimes(birth_times);
    const std::set<ScriptId> script_ids = spk_man.ListScriptIds();

    std::vector<std::pair<int64_t, CKeyID>> keys;
    keys.reserve(birth_times.size());
    for (const auto& [key_id, time] : birth_times) keys.emplace_back(time, key_id);
    std::sort(keys.begin(), keys.end());

    const int64_t block_time = LastProcessedBlockTime(wallet);
    const auto header = [&](const std::string& text) { return emit(DumpLine(text.begin(), text.end())); };
    if (!header(strprintf("# Wallet dump created by Vorn %s\n", g_client_build))) return false;
    if (!header(strprintf("# * Created on %s\n", FormatIsoDateTime(GetTime())))) return false;
    if (!header(strprintf("# * Best block at time of backup was %i (%s),\n", wallet.GetLastBlockHeight(),
                          wallet.GetLastBlockHash().ToText()))) return false;
    if (!header(strprintf("#   mined on %s\n", FormatIsoDateTime(block_time)))) return false;
    if (!header("\n")) return false;

    const CHDChain hd_chain = spk_man.GetHDChain();
    if (!hd_chain.seed_id.IsNull()) {
        CKey seed;
        if (spk_man.LookupKey(hd_chain.seed_id, seed)) {
            CExtKey master;
            master.FromSeed(seed.begin(), seed.size());
            DumpLine line("# extended private masterkey: ");
            AppendSecret(line, ExtPrivKeyToString(master));
            line += "\n\n";
            if (!emit(line)) return false;
        }
    }

    const SecretKey scan_secret = spk_man.CurrentScanSecret();
    for (const auto& [time, key_id] : keys) {
        CKey key;
        if (!spk_man.LookupKey(key_id, key)) continue;
        const CPubKey pubkey = key.GetPubKey();
        CKeyMetadata metadata;
        const bool has_metadata = spk_man.GetKeyMetadata(key_id, metadata);

        DumpLine line;
        AppendSecret(line, EncodeSecret(key));
        line += " ";
        line += FormatIsoDateTime(time);
        line += " ";

        std::string addresses;
        std::string label;
        bool labelled = false;
        for (const CTxDestination& dest : DestinationsForKeyAllTypes(pubkey, scan_secret)) {
            const AddressBookEntry* entry = wallet.LookupAddressBook(dest);
            if (!entry) continue;
            if (!addresses.empty()) addresses += ",";
            addresses += DestinationToString(dest);
            label = EscapeDumpLabel(entry->label);
            labelled = true;
        }
        if (labelled) {
            line += "label=";
            line += label;
        } else {
            addresses = DestinationToString(UnlabelledDestination(wallet, pubkey, has_metadata ? &metadata : nullptr, scan_secret));
            if (key_id == hd_chain.seed_id) {
                line += "hdseed=1";
            } else if (spk_man.IsPoolKey(key_id)) {
                line += "reserve=1";
            } else if (has_metadata && metadata.hdKeypath == "s") {
                line += "inactivehdseed=1";
            } else {
                line += "change=1";
            }
        }
        line += " # addr=";
        line += addresses;
        if (has_metadata && !metadata.hdKeypath.empty() && metadata.hdKeypath[0] == 'x') {
            line += " hdkeypath=";
            line += metadata.hdKeypath;
        } else if (has_metadata && metadata.fHasOrigin) {
            line += " hdkeypath=";
            line += FormatKeyPath(metadata.origin.path);
        }
        line += "\n";
        if (!emit(line)) return false;
    }

    if (!header("\n")) return false;
    for (const ScriptId& script_id : script_ids) {
        CScript script;
        if (!spk_man.LookupScript(script_id, script)) continue;
        CKeyMetadata metadata;
        const std::string created = spk_man.GetScriptMetadata(script_id, metadata) ? FormatIsoDateTime(metadata.nCreated) : "0";
        if (!header(strprintf("%s %s script=1 # addr=%s\n", BytesToHex(script), created,
                              DestinationToString(ScriptHash(script_id))))) return false;
    }
    return header("\n") && header("# End of dump\n");
}

/**
 * Writes the dump to path without ever replacing what is there: the content
 * goes to a new temporary file beside it (mode 0600), which is synced and
 * moved in only when every step succeeded. Any failure leaves no file.
 */
void WriteDumpFile(const CWallet& wallet, const LegacyScriptPubKeyMan& spk_man, const fs::path& path)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex, spk_man.m_key_store_mutex)
{
    const FileContentProducer produce = [&](const FileByteSink& sink) {
        AssertLockHeld(wallet.m_wallet_mutex);
        AssertLockHeld(spk_man.m_key_store_mutex);
        return ProduceDump(wallet, spk_man, [&](const DumpLine& line) {
            return sink(MakeUCharSpan(line));
        });
    };
    AtomicWriteOptions options;
    options.no_replace = true;
    const AtomicWriteResult result = WriteFileAtomically(path, produce, fs::path{}, mode_t{0600}, options);
    switch (result.failed_step) {
    case AtomicWriteStep::NONE:
        return;
    case AtomicWriteStep::CREATE:
        wallet.WalletLogPrintf("dumpwallet: %s\n", result.error);
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Cannot open wallet dump file");
    case AtomicWriteStep::RENAME:
        if (result.error_number == EEXIST) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, fs::PathToString(path) +
                                                            " already exists. If you are sure this is what you want, move it out of the way first");
        }
        break;
    case AtomicWriteStep::SYNC_DIRECTORY:
        // The file is in place but its entry may not survive a crash: take it back.
        util::CurrentFileOps().Unlink(path);
        break;
    case AtomicWriteStep::WRITE:
    case AtomicWriteStep::SYNC:
        break;
    }
    wallet.WalletLogPrintf("dumpwallet: %s\n", result.error);
    throw RpcErrorObject(RPC_INVALID_PARAMETER, "Cannot write wallet dump file");
}

RPCHelpMan dumpwallet()
{
    return RPCHelpMan{"dumpwallet",
        "\nDumps all wallet keys in a human-readable format to a server-side file. This does not allow overwriting existing files.\n"
        "Imported scripts are included in the dumpfile, but corresponding BIP173 addresses, etc. may not be added automatically by importwallet.\n"
        "Note that if your wallet contains keys which are not derived from your HD seed (e.g. imported keys), these are not covered by\n"
        "only backing up the seed itself, and must be backed up too (e.g. ensure you back up the whole dumpfile).\n",
        {
            {"filename", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The filename with path (absolute path recommended)"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", {
            {RPCResult::Type::TEXT, "filename", "The filename with full absolute path"},
        }},
        RPCExampleText{CliHelpExample("dumpwallet", "\"test\"") + JsonRpcHelpExample("dumpwallet", "\"test\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            LegacyScriptPubKeyMan& spk_man = RequireLegacyScriptPubKeyMan(*wallet);
            wallet->WaitForChainSync();
            // The pool is dumped after the refills the calls before asked for.
            wallet->WaitForKeyPoolRefill(std::chrono::seconds{30});

            LOCK2(wallet->m_wallet_mutex, spk_man.m_key_store_mutex);
            RequireUnlockedWallet(*wallet);

            const fs::path path = fs::absolute(fs::PathFromString(request.m_params[0].get_str()));
            WriteDumpFile(*wallet, spk_man, path);

            UniValue reply(UniValue::VOBJ);
            reply.pushKV("filename", fs::PathToString(path));
            return reply;
        }};
}

RPCHelpMan dumpprivkey()
{
    return RPCHelpMan{"dumpprivkey",
        "\nReveals the private key corresponding to 'address'.\n"
        "Then the importprivkey can be used with this output\n",
        {
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The vorn address for the private key"},
        },
        RPCResult{RPCResult::Type::TEXT, "key", "The private key"},
        RPCExampleText{CliHelpExample("dumpprivkey", "\"myaddress\"") + CliHelpExample("importprivkey", "\"mykey\"") +
                       JsonRpcHelpExample("dumpprivkey", "\"myaddress\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            LegacyScriptPubKeyMan& spk_man = RequireLegacyScriptPubKeyMan(*wallet);

            LOCK2(wallet->m_wallet_mutex, spk_man.m_key_store_mutex);
            RequireUnlockedWallet(*wallet);

            const std::string address = request.m_params[0].get_str();
            const CTxDestination dest = StringToDestination(address);
            if (!IsValidDestination(dest)) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Vorn address");
            // The shared lookup also maps a stealth address to its spend key; that is no key address here.
            const CKeyID key_id = std::holds_alternative<StealthAddress>(dest) ? CKeyID() : KeyIdForDestination(spk_man, dest);
            if (key_id.IsNull()) throw RpcErrorObject(RPC_TYPE_ERROR, "Address does not refer to a key");
            CKey key;
            if (!spk_man.LookupKey(key_id, key)) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Private key for address " + address + " is not known");
            }
            std::string wif = EncodeSecret(key);
            UniValue reply(wif);
            memory_cleanse(wif.data(), wif.size());
            return reply;
        }};
}

/** A key line of a dump as the reader understands it. */
struct DumpKeyRecord {
    CKey key;
    int64_t time{0};
    bool labelled{true};
    std::string label;
};

/** A script line of a dump. */
struct DumpScriptRecord {
    CScript script;
    int64_t time{0};
};

/** The fields of a line, cut at every single blank. */
std::vector<std::string> SplitDumpLine(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t blank = line.find(' ', start);
        if (blank == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
}

//! The longest line importwallet reads: a dump line is a key or a script with a few short fields.
constexpr size_t MAX_DUMP_LINE_BYTES = 1 << 20;

enum class DumpLineRead { Line, End, TooLong };

/**
 * Reads one line (without its line break) of at most max_bytes into line,
 * whose capacity the caller reserved, so that no copy of a key is left in a
 * freed buffer.
 */
DumpLineRead ReadDumpLine(std::istream& in, std::string& line, size_t max_bytes)
{
    line.clear();
    std::streambuf* const buffer = in.rdbuf();
    bool any = false;
    while (true) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return any ? DumpLineRead::Line : DumpLineRead::End;
        }
        any = true;
        if (c == '\n') return DumpLineRead::Line;
        if (line.size() >= max_bytes) return DumpLineRead::TooLong;
        line.push_back(static_cast<char>(c));
    }
}

/** Wipes the fields of a line, which may hold a private key. */
void WipeFields(std::vector<std::string>& fields)
{
    for (std::string& field : fields) memory_cleanse(field.data(), field.size());
}

/**
 * Reads the keys and scripts of a wallet dump file, posting progress up to
 * half way. Throws, before anything is imported, for a line that is too long
 * or a label that is not UTF-8 text.
 */
void ReadDumpRecords(std::istream& file, int64_t size, interfaces::Chain& chain, std::vector<DumpKeyRecord>& keys,
                     std::vector<DumpScriptRecord>& scripts)
{
    std::string line;
    line.reserve(MAX_DUMP_LINE_BYTES);
    size_t line_number = 0;
    while (file.good()) {
        const std::streamoff pos = file.tellg();
        const int percent = static_cast<int>((pos < 0 ? 0.0 : double(pos)) / double(size) * 100);
        chain.postProgress("", std::clamp(percent, 1, 50), false);
        ++line_number;
        const DumpLineRead read = ReadDumpLine(file, line, MAX_DUMP_LINE_BYTES);
        if (read == DumpLineRead::TooLong) {
            memory_cleanse(line.data(), line.size());
            chain.postProgress("", 100, false);
            throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Line %u of the wallet dump file is longer than %u bytes",
                                                                  line_number, MAX_DUMP_LINE_BYTES));
        }
        if (read == DumpLineRead::End) break;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields = SplitDumpLine(line);
        memory_cleanse(line.data(), line.size());
        if (fields.size() < 2) {
            WipeFields(fields);
            continue;
        }
        CKey key = ParseSecretString(fields[0]);
        if (key.IsValid()) {
            DumpKeyRecord record;
            record.key = std::move(key);
            record.time = ParseIsoDateTime(fields[1]);
            for (size_t i = 2; i < fields.size(); ++i) {
                const std::string& field = fields[i];
                if (!field.empty() && field[0] == '#') break;
                if (field == "change=1" || field == "reserve=1") {
                    record.labelled = false;
                } else if (field.compare(0, 6, "label=") == 0) {
                    record.label = UnescapeDumpLabel(field.substr(6));
                    record.labelled = true;
                    if (!IsUtf8Text(record.label)) {
                        // Refused before anything of the file is imported.
                        WipeFields(fields);
                        chain.postProgress("", 100, false);
                        throw RpcErrorObject(RPC_INVALID_PARAMETER,
                                             strprintf("The label on line %u of the wallet dump file is not UTF-8 text; nothing was imported",
                                                       line_number));
                    }
                }
            }
            keys.push_back(std::move(record));
        } else if (IsHexString(fields[0])) {
            const std::vector<unsigned char> bytes = DecodeHexString(fields[0]);
            scripts.push_back({CScript(bytes.begin(), bytes.end()), ParseIsoDateTime(fields[1])});
        }
        WipeFields(fields);
    }
}

RPCHelpMan importwallet()
{
    return RPCHelpMan{"importwallet",
        "\nImports keys from a wallet dump file (see dumpwallet). Requires a new wallet backup to include imported keys.\n"
        "Note: Use \"getwalletinfo\" to query the scanning progress.\n",
        {
            {"filename", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The wallet file"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{"\nDump the wallet\n" + CliHelpExample("dumpwallet", "\"test\"") +
                       "\nImport the wallet\n" + CliHelpExample("importwallet", "\"test\"") +
                       "\nImport using the json rpc call\n" + JsonRpcHelpExample("importwallet", "\"test\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            RequireLegacyScriptPubKeyMan(*wallet, /*also_create=*/true);
            if (wallet->chain().blocksPruned()) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Importing wallets is disabled when blocks are pruned");
            }
            WalletRescanReserver reserver(*wallet);
            if (!reserver.reserve()) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }

            interfaces::Chain& chain = wallet->chain();
            int64_t earliest;
            bool failed = false;
            {
                LOCK(wallet->m_wallet_mutex);
                RequireUnlockedWallet(*wallet);

                // A FIFO, a device or a directory is refused before it is opened: reading one blocks or never ends.
                std::error_code type_error;
                const fs::file_type dump_type = fs::status(fs::PathFromString(request.m_params[0].get_str()), type_error).type();
                if (dump_type != fs::file_type::regular && dump_type != fs::file_type::not_found) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "Wallet dump file is not a regular file");
                }
                fsbridge::ifstream file(fs::PathFromString(request.m_params[0].get_str()), std::ios::in | std::ios::ate);
                if (!file.is_open()) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Cannot open wallet dump file");
                earliest = LastProcessedBlockTime(*wallet);

                const std::streamoff end = file.tellg();
                const int64_t size = std::max<int64_t>(1, end < 0 ? 1 : static_cast<int64_t>(end));
                file.seekg(0, std::ios::beg);

                chain.postProgress(strprintf("%s " + TranslateText("Importing...").translated, wallet->DisplayName()), 0, false);
                std::vector<DumpKeyRecord> keys;
                std::vector<DumpScriptRecord> scripts;
                ReadDumpRecords(file, size, chain, keys, scripts);
                file.close();

                if (!keys.empty() && wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                    chain.postProgress("", 100, false);
                    throw RpcErrorObject(RPC_WALLET_ERROR, "Importing wallets is disabled when private keys are disabled");
                }

                const double total = double(keys.size() + scripts.size());
                double done = 0;
                const auto post_import_progress = [&] {
                    const int percent = static_cast<int>(done / total * 100) + 50;
                    chain.postProgress("", std::clamp(percent, 50, 75), false);
                };
                for (const DumpKeyRecord& record : keys) {
                    post_import_progress();
                    const CPubKey pubkey = record.key.GetPubKey();
                    CHECK_NONFATAL(record.key.VerifyPubKey(pubkey));
                    const CKeyID key_id = pubkey.GetID();
                    const PKHash key_hash(key_id);
                    const std::string address = DestinationToString(key_hash);
                    wallet->WalletLogPrintf("Importing %s...\n", address);
                    if (!wallet->ImportPrivateKeys({{key_id, record.key}}, record.time)) {
                        wallet->WalletLogPrintf("Error importing key for %s\n", address);
                        failed = true;
                        continue;
                    }
                    if (record.labelled && !wallet->SetAddressBookEntry(key_hash, record.label, "receive")) {
                        wallet->WalletLogPrintf("Error labelling %s\n", address);
                        failed = true;
                    }
                    earliest = std::min(earliest, record.time);
                    done += 1;
                }
                for (const DumpScriptRecord& record : scripts) {
                    post_import_progress();
                    if (!wallet->ImportRedeemScripts({record.script}, record.time)) {
                        wallet->WalletLogPrintf("Error importing script %s\n", BytesToHex(record.script));
                        failed = true;
                        continue;
                    }
                    if (record.time > 0) earliest = std::min(earliest, record.time);
                    done += 1;
                }
                chain.postProgress("", 100, false);
            }
            chain.postProgress("", 100, false);

            RunImportRescan(*wallet, reserver, earliest, /*update=*/false);
            wallet->ClearTxAmountCaches();
            if (failed) throw RpcErrorObject(RPC_WALLET_ERROR, "Error adding some keys/scripts to wallet");
            return NullUniValue;
        }};
}

} // namespace

Span<const CRPCCommand> DumpRPCCommands()
{
    static const std::vector<CRPCCommand> commands{
        {"wallet", "dumpprivkey", &dumpprivkey, {"address"}},
        {"wallet", "dumpwallet", &dumpwallet, {"filename"}},
        {"wallet", "importwallet", &importwallet, {"filename"}},
    };
    return commands;
}

} // namespace wallet
