#include <tx_editor.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <clientversion.h>
#include <coins.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/moneystr.h>
#include <util/rbf.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <variant>
#include <vector>

bool g_create_blank = false;
std::map<std::string, UniValue> TxRegisters;

namespace {

//! Highest previous-output index that "in" accepts.
constexpr int64_t MAX_INPUT_VOUT = 111111;
//! OP_1..OP_16 write the counts of a multisig script.
constexpr uint32_t MAX_MULTISIG_SCRIPT_KEYS = 16;
//! Chunk size of the stdin and file reads.
constexpr size_t READ_CHUNK = 4096;

std::vector<std::string> SplitParts(const std::string& value)
{
    std::vector<std::string> parts;
    for (const Span<const char>& part : SplitOnChar(value, ':')) {
        parts.emplace_back(part.begin(), part.end());
    }
    return parts;
}

/** Unsigned decimal read as std::stoul does (throws "stoul"), cut to 32 bits. */
uint32_t ReadUnsignedLong32(const std::string& text)
{
    return static_cast<uint32_t>(std::stoul(text));
}

/** The input index of value; throws with the input-index message otherwise. */
size_t ReadInputIndex(const CMutableTransaction& tx, const std::string& value)
{
    int64_t index;
    if (!ReadDecimalInt64(value, &index) || index < 0 || index >= static_cast<int64_t>(tx.vin.size())) {
        throw std::runtime_error("Invalid TX input index '" + value + "'");
    }
    return static_cast<size_t>(index);
}

CPubKey ReadPubKey(const std::string& hex)
{
    const std::vector<unsigned char> bytes = DecodeHexString(hex);
    const CPubKey pubkey(bytes.begin(), bytes.end());
    if (!pubkey.IsFullyValid()) throw std::runtime_error("invalid TX output pubkey");
    return pubkey;
}

CScript WrapInScriptHash(const CScript& script)
{
    if (script.size() > MAX_ELEMENT_SIZE) {
        throw std::runtime_error(strprintf("redeemScript exceeds size limit: %d > %d", script.size(), MAX_ELEMENT_SIZE));
    }
    return ScriptForDestination(ScriptHashOf(script));
}

/** The elements of an array or the member values of an object; nothing for any other value. */
const std::vector<UniValue>& RegisterList(const UniValue& value)
{
    static const std::vector<UniValue> empty;
    if (value.isArray() || value.isObject()) return value.getValues();
    return empty;
}

/** Splits NAME:REST at the first colon; neither part may be empty. */
bool SplitRegisterArgument(const std::string& value, std::string& name, std::string& rest)
{
    const size_t pos = value.find(':');
    if (pos == std::string::npos || pos == 0 || pos == value.size() - 1) return false;
    name = value.substr(0, pos);
    rest = value.substr(pos + 1);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Curve contexts

Secp256k1Scope::Secp256k1Scope()
{
    ECC_Start();
}

Secp256k1Scope::~Secp256k1Scope()
{
    ShutdownSecp256k1Signing();
}

// ---------------------------------------------------------------------------
// Editing commands

CAmount ParseOutputValue(const std::string& value)
{
    CAmount amount;
    if (!ParseCoinAmount(value, amount)) throw std::runtime_error("invalid TX output value");
    return amount;
}

void SetTxVersion(CMutableTransaction& tx, const std::string& value)
{
    int64_t version;
    if (!ReadDecimalInt64(value, &version) || version < 1 || version > CTransaction::CURRENT_VERSION) {
        throw std::runtime_error("Invalid TX version requested: '" + value + "'");
    }
    tx.nVersion = static_cast<int32_t>(version);
}

void SetTxLocktime(CMutableTransaction& tx, const std::string& value)
{
    int64_t locktime;
    if (!ReadDecimalInt64(value, &locktime) || locktime < 0 || locktime > 0xffffffffLL) {
        throw std::runtime_error("Invalid TX locktime requested: '" + value + "'");
    }
    tx.nLockTime = static_cast<uint32_t>(locktime);
}

void SetReplaceable(CMutableTransaction& tx, const std::string& value)
{
    size_t first = 0;
    size_t last = tx.vin.size();
    if (!value.empty()) {
        first = ReadInputIndex(tx, value);
        last = first + 1;
    }
    for (size_t i = first; i < last; ++i) {
        if (tx.vin[i].nSequence > MAX_BIP125_RBF_SEQUENCE) tx.vin[i].nSequence = MAX_BIP125_RBF_SEQUENCE;
    }
}

void DeleteTxInput(CMutableTransaction& tx, const std::string& value)
{
    const size_t index = ReadInputIndex(tx, value);
    tx.vin.erase(tx.vin.begin() + index);
}

void DeleteTxOutput(CMutableTransaction& tx, const std::string& value)
{
    int64_t index;
    if (!ReadDecimalInt64(value, &index) || index < 0 || index >= static_cast<int64_t>(tx.vout.size())) {
        throw std::runtime_error("Invalid TX output index '" + value + "'");
    }
    tx.vout.erase(tx.vout.begin() + index);
}

void AddTxInput(CMutableTransaction& tx, const std::string& value)
{
    const std::vector<std::string> parts = SplitParts(value);
    if (parts.size() < 2) throw std::runtime_error("TX input missing separator");

    uint256 txid;
    if (!ParseHashHex(parts[0], txid)) throw std::runtime_error("invalid TX input txid");

    int64_t vout;
    if (!ReadDecimalInt64(parts[1], &vout) || vout < 0 || vout > MAX_INPUT_VOUT) {
        throw std::runtime_error("invalid TX input vout '" + parts[1] + "'");
    }

    const uint32_t sequence = parts.size() > 2 ? ReadUnsignedLong32(parts[2]) : CTxIn::SEQUENCE_FINAL;
    tx.vin.emplace_back(txid, static_cast<uint32_t>(vout), CScript(), sequence);
}

void AddAddressOutput(CMutableTransaction& tx, const std::string& value)
{
    const std::vector<std::string> parts = SplitParts(value);
    if (parts.size() != 2) throw std::runtime_error("TX output missing or too many separators");

    const CAmount amount = ParseOutputValue(parts[0]);
    const CTxDestination destination = StringToDestination(parts[1]);
    // A stealth address has no output script: an output to it would be spendable by anyone.
    if (!IsValidDestination(destination) || std::holds_alternative<StealthAddress>(destination)) {
        throw std::runtime_error("invalid TX output address");
    }
    tx.vout.emplace_back(amount, ScriptForDestination(destination));
}

void AddPubKeyOutput(CMutableTransaction& tx, const std::string& value)
{
    const std::vector<std::string> parts = SplitParts(value);
    if (parts.size() < 2 || parts.size() > 3) throw std::runtime_error("TX output missing or too many separators");

    const CAmount amount = ParseOutputValue(parts[0]);
    const CPubKey pubkey = ReadPubKey(parts[1]);
    CScript script = RawPubKeyScript(pubkey);

    if (parts.size() == 3) {
        const std::string& flags = parts[2];
        if (flags.find('W') != std::string::npos) {
            if (!pubkey.IsCompressed()) throw std::runtime_error("Uncompressed pubkeys are not useable for SegWit outputs");
            script = ScriptForDestination(WitnessV0KeyHash(KeyHashOf(pubkey)));
        }
        if (flags.find('S') != std::string::npos) {
            script = ScriptForDestination(ScriptHashOf(script));
        }
    }
    tx.vout.emplace_back(amount, script);
}

void AddMultisigOutput(CMutableTransaction& tx, const std::string& value)
{
    const std::vector<std::string> parts = SplitParts(value);
    if (parts.size() < 3) throw std::runtime_error("Not enough multisig parameters");

    const CAmount amount = ParseOutputValue(parts[0]);
    const uint32_t required = ReadUnsignedLong32(parts[1]);
    const uint32_t num_keys = ReadUnsignedLong32(parts[2]);

    if (parts.size() < static_cast<uint32_t>(num_keys + 3)) {
        throw std::runtime_error("incorrect number of multisig pubkeys");
    }
    if (required < 1 || required > MAX_MULTISIG_SCRIPT_KEYS || num_keys < 1 || num_keys > MAX_MULTISIG_SCRIPT_KEYS ||
        num_keys < required) {
        throw std::runtime_error(strprintf("multisig parameter mismatch. Required %d of %dsignatures.", required, num_keys));
    }

    std::vector<CPubKey> pubkeys;
    pubkeys.reserve(num_keys);
    for (uint32_t i = 0; i < num_keys; ++i) {
        pubkeys.push_back(ReadPubKey(parts[i + 3]));
    }

    std::string flags;
    if (parts.size() == num_keys + 4) {
        flags = parts.back();
    } else if (parts.size() > num_keys + 4) {
        throw std::runtime_error("Too many parameters");
    }

    CScript script = MultisigScriptFor(static_cast<int>(required), pubkeys);
    if (flags.find('W') != std::string::npos) {
        for (const CPubKey& pubkey : pubkeys) {
            if (!pubkey.IsCompressed()) throw std::runtime_error("Uncompressed pubkeys are not useable for SegWit outputs");
        }
        script = ScriptForDestination(WitnessScriptHashOf(script));
    }
    if (flags.find('S') != std::string::npos) script = WrapInScriptHash(script);
    tx.vout.emplace_back(amount, script);
}

void AddScriptOutput(CMutableTransaction& tx, const std::string& value)
{
    const std::vector<std::string> parts = SplitParts(value);
    if (parts.size() < 2) throw std::runtime_error("TX output missing separator");

    const CAmount amount = ParseOutputValue(parts[0]);
    CScript script = ParseScriptText(parts[1]);
    const std::string flags = parts.size() == 3 ? parts[2] : std::string();

    if (script.size() > static_cast<size_t>(MAX_SCRIPT_BYTES)) {
        throw std::runtime_error(strprintf("script exceeds size limit: %d > %d", script.size(), MAX_SCRIPT_BYTES));
    }
    if (flags.find('W') != std::string::npos) script = ScriptForDestination(WitnessScriptHashOf(script));
    if (flags.find('S') != std::string::npos) script = WrapInScriptHash(script);
    tx.vout.emplace_back(amount, script);
}

void AddDataOutput(CMutableTransaction& tx, const std::string& value)
{
    CAmount amount = 0;
    std::string data = value;
    const size_t pos = value.find(':');
    if (pos == 0) throw std::runtime_error("TX output value not specified");
    if (pos != std::string::npos) {
        amount = ParseOutputValue(value.substr(0, pos));
        data = value.substr(pos + 1);
    }
    if (!IsHexString(data)) throw std::runtime_error("invalid TX output data");

    CScript script;
    script << OP_RETURN;
    script.AppendPushData(DecodeHexString(data));
    tx.vout.emplace_back(amount, script);
}

// ---------------------------------------------------------------------------
// Registers and signing

void SetRegisterJson(const std::string& name, const std::string& json)
{
    UniValue value;
    if (!value.read(json)) throw std::runtime_error("Cannot parse JSON for key " + name);
    TxRegisters[name] = value;
}

void SetRegisterText(const std::string& value)
{
    std::string name, json;
    if (!SplitRegisterArgument(value, name, json)) throw std::runtime_error("Register input requires NAME:VALUE");
    SetRegisterJson(name, json);
}

void LoadRegisterFile(const std::string& value)
{
    std::string name, filename;
    if (!SplitRegisterArgument(value, name, filename)) throw std::runtime_error("Register load requires NAME:FILENAME");

    FILE* file = std::fopen(filename.c_str(), "r");
    if (!file) throw std::runtime_error("Cannot open file " + filename);

    std::string contents;
    char buf[READ_CHUNK];
    while (!std::feof(file) && !std::ferror(file)) {
        const size_t n = std::fread(buf, 1, sizeof(buf), file);
        if (n == 0) break;
        contents.append(buf, n);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw std::runtime_error("Error reading file " + filename);

    SetRegisterJson(name, contents);
}

void SignTxInputs(CMutableTransaction& tx, const std::string& value)
{
    int hash_type = SIGHASH_ALL;
    if (!value.empty()) {
        try {
            hash_type = SighashFromJson(UniValue(value));
        } catch (const std::runtime_error&) {
            throw std::runtime_error("unknown sighash flag/sign option");
        }
    }

    CMutableTransaction signed_tx(tx);
    CCoinsView empty_view;
    CCoinsViewCache view(&empty_view);
    FillableSigningProvider keystore;

    const auto keys = TxRegisters.find("privatekeys");
    if (keys == TxRegisters.end()) throw std::runtime_error("privatekeys register variable must be set.");
    for (const UniValue& entry : RegisterList(keys->second)) {
        if (!entry.isStr()) throw std::runtime_error("privatekey not a std::string");
        const CKey key = ParseSecretString(entry.getValStr());
        if (!key.IsValid()) throw std::runtime_error("privatekey not valid");
        keystore.AddKeyPubKey(key, key.GetPubKey());
    }

    const auto prevtxs = TxRegisters.find("prevtxs");
    if (prevtxs == TxRegisters.end()) throw std::runtime_error("prevtxs register variable must be set.");
    for (const UniValue& prev : RegisterList(prevtxs->second)) {
        if (!prev.isObject()) throw std::runtime_error("expected prevtxs internal object");

        const UniValue& txid_value = find_value(prev, "txid");
        const UniValue& vout_value = find_value(prev, "vout");
        const UniValue& script_value = find_value(prev, "scriptPubKey");
        if (!txid_value.isStr() || !vout_value.isNum() || !script_value.isStr()) {
            throw std::runtime_error("prevtxs internal object typecheck fail");
        }

        uint256 txid;
        if (!ParseHashHex(txid_value.getValStr(), txid)) {
            throw std::runtime_error("txid must be hexadecimal string (not '" + txid_value.getValStr() + "')");
        }
        const int vout = vout_value.get_int();
        if (vout < 0) throw std::runtime_error("vout cannot be negative");

        const std::vector<unsigned char> script_bytes = HexBytesFromJson(script_value, "scriptPubKey");
        const CScript script(script_bytes.begin(), script_bytes.end());
        const COutPoint outpoint(txid, static_cast<uint32_t>(vout));

        const Coin& held = view.CoinAt(outpoint);
        if (!held.IsSpent() && held.out.scriptPubKey != script) {
            throw std::runtime_error("Previous output scriptPubKey mismatch:\n" + ScriptToAsmText(held.out.scriptPubKey) +
                                     "\nvs:\n" + ScriptToAsmText(script));
        }

        Coin coin(CTxOut(0, script), 1, /*fCoinBaseIn=*/false);
        if (prev.exists("amount")) {
            const UniValue& amount_value = find_value(prev, "amount");
            if (!amount_value.isNum() && !amount_value.isStr()) {
                throw std::runtime_error("Amount is not a number or string");
            }
            int64_t amount;
            if (!ParseDecimalFixed(amount_value.getValStr(), 8, &amount)) throw std::runtime_error("Invalid amount");
            if (!MoneyRange(amount)) throw std::runtime_error("Amount out of range");
            coin.out.nValue = amount;
        }
        view.AddCoin(outpoint, std::move(coin), /*possible_overwrite=*/true);

        if ((script.IsP2SHScript() || script.IsP2WSHScript()) && prev.exists("redeemScript")) {
            const std::vector<unsigned char> redeem = HexBytesFromJson(find_value(prev, "redeemScript"), "redeemScript");
            keystore.AddCScript(CScript(redeem.begin(), redeem.end()));
        }
    }

    const bool single = (hash_type & ~SIGHASH_ANYONECANPAY) == SIGHASH_SINGLE;
    for (unsigned int i = 0; i < signed_tx.vin.size(); ++i) {
        const Coin& coin = view.CoinAt(signed_tx.vin[i].prevout);
        if (coin.IsSpent()) continue;
        const CTxOut& prevout = coin.out;

        SignatureData sigdata = DataFromTransaction(signed_tx, i, prevout);
        if (!single || i < signed_tx.vout.size()) {
            ProduceScriptSignature(keystore, MutableTransactionSignatureCreator(&signed_tx, i, prevout.nValue, hash_type),
                                   prevout.scriptPubKey, sigdata);
        }
        ApplySignatureToInput(signed_tx.vin[i], sigdata);
    }

    tx = std::move(signed_tx);
}

// ---------------------------------------------------------------------------
// Dispatch

void ApplyEditCommand(CMutableTransaction& tx, const std::string& command, const std::string& value)
{
    if (command == "nversion") {
        SetTxVersion(tx, value);
    } else if (command == "locktime") {
        SetTxLocktime(tx, value);
    } else if (command == "replaceable") {
        SetReplaceable(tx, value);
    } else if (command == "delin") {
        DeleteTxInput(tx, value);
    } else if (command == "in") {
        AddTxInput(tx, value);
    } else if (command == "delout") {
        DeleteTxOutput(tx, value);
    } else if (command == "outaddr") {
        AddAddressOutput(tx, value);
    } else if (command == "outpubkey") {
        Secp256k1Scope scope;
        AddPubKeyOutput(tx, value);
    } else if (command == "outmultisig") {
        Secp256k1Scope scope;
        AddMultisigOutput(tx, value);
    } else if (command == "outscript") {
        AddScriptOutput(tx, value);
    } else if (command == "outdata") {
        AddDataOutput(tx, value);
    } else if (command == "sign") {
        Secp256k1Scope scope;
        SignTxInputs(tx, value);
    } else if (command == "load") {
        LoadRegisterFile(value);
    } else if (command == "set") {
        SetRegisterText(value);
    } else {
        throw std::runtime_error("unknown command");
    }
}

// ---------------------------------------------------------------------------
// Program

int AppInitRawTx(int argc, const char* const argv[])
{
    ArgsManager& args = g_option_manager;
    RegisterHelpOptions(args);
    args.AddArg("-create", "Create new, empty TX.", ArgsManager::OPTION_ANY, OptionsCategory::General);
    args.AddArg("-json", "Select JSON output", ArgsManager::OPTION_ANY, OptionsCategory::General);
    args.AddArg("-txid", "Output only the hex-encoded transaction id of the resultant transaction.",
                ArgsManager::OPTION_ANY, OptionsCategory::General);
    RegisterChainSelectionOptions(args);

    const auto command = [&](const std::string& name, const std::string& help) {
        args.AddArg(name, help, ArgsManager::OPTION_ANY, OptionsCategory::Commands);
    };
    command("delin=N", "Delete input N from TX");
    command("delout=N", "Delete output N from TX");
    command("in=TXID:VOUT(:SEQUENCE_NUMBER)", "Add input to TX");
    command("locktime=N", "Set TX lock time to N");
    command("nversion=N", "Set TX version to N");
    command("outaddr=VALUE:ADDRESS", "Add address-based output to TX");
    command("outdata=[VALUE:]DATA", "Add data-based output to TX");
    command("outmultisig=VALUE:REQUIRED:PUBKEYS:PUBKEY1:PUBKEY2:....[:FLAGS]",
            "Add Pay To n-of-m Multi-sig output to TX. n = REQUIRED, m = PUBKEYS. "
            "Optionally add the \"W\" flag to produce a pay-to-witness-script-hash output. "
            "Optionally add the \"S\" flag to wrap the output in a pay-to-script-hash.");
    command("outpubkey=VALUE:PUBKEY[:FLAGS]",
            "Add pay-to-pubkey output to TX. "
            "Optionally add the \"W\" flag to produce a pay-to-witness-pubkey-hash output. "
            "Optionally add the \"S\" flag to wrap the output in a pay-to-script-hash.");
    command("outscript=VALUE:SCRIPT[:FLAGS]",
            "Add raw script output to TX. "
            "Optionally add the \"W\" flag to produce a pay-to-witness-script-hash output. "
            "Optionally add the \"S\" flag to wrap the output in a pay-to-script-hash.");
    command("replaceable(=N)",
            "Set RBF opt-in sequence number for input N (if not provided, opt-in all available inputs)");
    command("sign=SIGHASH-FLAGS",
            "Add zero or more signatures to transaction. This command requires JSON registers:"
            "prevtxs=JSON object, privatekeys=JSON object. "
            "See signrawtransactionwithkey docs for format of sighash flags, JSON objects.");
    args.AddArg("load=NAME:FILENAME", "Load JSON file FILENAME into register NAME", ArgsManager::OPTION_ANY,
                OptionsCategory::RegisterCommands);
    args.AddArg("set=NAME:JSON-STRING", "Set register NAME to given JSON-STRING", ArgsManager::OPTION_ANY,
                OptionsCategory::RegisterCommands);

    std::string error;
    if (!args.ParseCommandLine(argc, argv, error)) {
        tfm::format(std::cerr, "Error parsing command line arguments: %s\n", error);
        return 1;
    }

    try {
        SelectChainParams(args.SelectedChainName());
    } catch (const std::exception& e) {
        tfm::format(std::cerr, "Error: %s\n", e.what());
        return 1;
    }

    g_create_blank = args.ReadBoolOption("-create", false);

    if (argc < 2 || IsHelpRequested(args)) {
        const std::string usage =
            "Vorn Core vorn-tx utility version " + FullVersionText() + "\n\n" +
            "Usage:  vorn-tx [options] <hex-tx> [commands]  Update hex-encoded vorn transaction\n" +
            "or:     vorn-tx [options] -create [commands]   Create hex-encoded vorn transaction\n" +
            "\n" + args.BuildHelpText();
        tfm::format(std::cout, "%s", usage);
        if (argc < 2) {
            tfm::format(std::cerr, "Error: too few parameters\n");
            return 1;
        }
        return 0;
    }
    return -1;
}

std::string ReadStdinText()
{
    std::string text;
    char buf[READ_CHUNK];
    while (!std::feof(stdin)) {
        const size_t n = std::fread(buf, 1, sizeof(buf), stdin);
        text.append(buf, n);
        if (n < sizeof(buf)) break;
    }
    if (std::ferror(stdin)) throw std::runtime_error("error reading stdin");
    const size_t end = text.find_last_not_of(WHITESPACE_CHARS);
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

void PrintTransaction(const CTransaction& tx, std::ostream& out)
{
    if (g_option_manager.ReadBoolOption("-json", false)) {
        UniValue entry(UniValue::VOBJ);
        TransactionToJson(tx, uint256(), entry, /*include_hex=*/true, /*serialize_flags=*/0);
        tfm::format(out, "%s\n", entry.write(4));
    } else if (g_option_manager.ReadBoolOption("-txid", false)) {
        tfm::format(out, "%s\n", tx.GetHash().ToHexText());
    } else {
        tfm::format(out, "%s\n", TransactionToHex(tx, 0));
    }
}

int CommandLineRawTx(int argc, const char* const argv[], std::ostream& out, std::ostream& err)
{
    try {
        // The options were read by AppInitRawTx; skip them, but not a lone "-".
        while (argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0') {
            --argc;
            ++argv;
        }

        CMutableTransaction tx;
        int start_arg = 1;
        if (!g_create_blank) {
            if (argc < 2) throw std::runtime_error("too few parameters");
            std::string hex_tx(argv[1]);
            if (hex_tx == "-") hex_tx = ReadStdinText();
            if (!ParseHexTransaction(tx, hex_tx, /*try_no_witness=*/true, /*try_witness=*/true)) {
                throw std::runtime_error("invalid transaction encoding");
            }
            start_arg = 2;
        }

        for (int i = start_arg; i < argc; ++i) {
            const std::string arg(argv[i]);
            const size_t eq = arg.find('=');
            const std::string command = arg.substr(0, eq);
            const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
            ApplyEditCommand(tx, command, value);
        }

        PrintTransaction(CTransaction(tx), out);
    } catch (const std::exception& e) {
        tfm::format(err, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
