/*
 * Implements the commands that set, use and change a wallet's passphrase, and the one that
 * replaces its HD seed. A command that takes a passphrase copies it into a SecureString, refuses
 * an empty one and hands it to the wallet under m_wallet_mutex. A timed unlock stores its deadline
 * in m_relock_time and schedules a callback that relocks the wallet if that deadline is still the
 * current one. Locking by hand sets the field to 0, which disarms a pending callback. Failures
 * leave as thrown RPC error objects.
 */
#include <wallet/rpc_encrypt.h>

#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <support/allocators/secure.h>
#include <tinyformat.h>
#include <util/time.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/rpc_addresses.h>
#include <wallet/rpc_util.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wallet {
namespace {

//! Longest timed unlock, in seconds (~3 years).
constexpr int64_t MAX_UNLOCK_SECONDS = 100000000;

/** The passphrase text in locked memory, cut at its first NUL like a C string. */
SecureString PassphraseFromParam(const UniValue& value)
{
    // A JSON string may hold a NUL, and c_str() ends the copy there: "abc", NUL, "def" gives
    // "abc". Every command that reads a passphrase goes through here, so the same input yields the
    // same cut text when encrypting, unlocking and changing.
    SecureString passphrase;
    // Room for 100 characters up front lets a passphrase of that length be assigned without
    // growing the buffer. A longer one still works and reallocates through the same allocator.
    passphrase.reserve(100);
    // get_str() throws if the parameter is not a string, so a number or null ends the command
    // here.
    passphrase = value.get_str().c_str();
    return passphrase;
}

/** The answer to an unlock that the node's stop cut short or came in during; what tells what stays. */
UniValue StoppingError(const std::string& what)
{
    // Builds the error without throwing it; the callers throw the returned object.
    return RpcErrorObject(RPC_CLIENT_NOT_CONNECTED, "The node is shutting down: " + what);
}

// Guards the commands that make sense only once a passphrase exists. The callers hold
// m_wallet_mutex, so the answer still holds when they act on it. encryptwallet needs the opposite
// state and makes its own test.
void RequireMasterKeys(const CWallet& wallet, const std::string& command)
{
    if (!wallet.HasMasterKeys()) {
        throw RpcErrorObject(RPC_WALLET_WRONG_ENC_STATE,
                             strprintf("Error: running with an unencrypted wallet, but %s was called.", command));
    }
}

// Works once per wallet: it refuses a wallet without private keys and one that already has master
// keys, then lets EncryptWallet do the work. Those tests and the encryption run under one hold of
// m_wallet_mutex, so two simultaneous calls cannot both find the wallet unencrypted.
RPCHelpMan encryptwallet()
{
    return RPCHelpMan{
        "encryptwallet",
        "\nEncrypts the wallet with 'passphrase'. This is for first time encryption.\n"
        "After this, any calls that interact with private keys such as sending or signing \n"
        "will require the passphrase to be set prior the making these calls.\n"
        "Use the walletpassphrase call for this, and then walletlock call.\n"
        "If the wallet is already encrypted, use the walletpassphrasechange call.\n",
        {
            {"passphrase", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED,
             "The pass phrase to encrypt the wallet with. It must be at least 1 character, but should be long."},
        },
        RPCResult{RPCResult::Type::TEXT, "", "A string with further instructions"},
        RPCExampleText{"\nEncrypt your wallet\n" + CliHelpExample("encryptwallet", "\"my pass phrase\"") +
                       "\nNow set the passphrase to use the wallet, such as for signing or sending vorns\n" +
                       CliHelpExample("walletpassphrase", "\"my pass phrase\"") +
                       "\nNow we can do something like sign\n" +
                       CliHelpExample("signmessage", "\"address\" \"test message\"") +
                       "\nNow lock the wallet again by removing the passphrase\n" + CliHelpExample("walletlock", "") +
                       "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("encryptwallet", "\"my pass phrase\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // Declared first so that its scope spans each way out of the handler, including the
            // throws below.
            const JsonStringsWipe wipe(request.m_params);
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);
            if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw RpcErrorObject(RPC_WALLET_ENCRYPTION_FAILED,
                                     "Error: wallet does not contain private keys, nothing to encrypt.");
            }
            if (wallet->HasMasterKeys()) {
                throw RpcErrorObject(RPC_WALLET_WRONG_ENC_STATE,
                                     "Error: running with an encrypted wallet, but encryptwallet was called.");
            }
            const SecureString passphrase = PassphraseFromParam(request.m_params[0]);
            // Tests the text after the cut at NUL, so a string that starts with a NUL counts as
            // empty even though the JSON value is not.
            if (passphrase.empty()) throw RpcErrorObject(RPC_INVALID_PARAMETER, "passphrase can not be empty");
            if (!wallet->EncryptWallet(passphrase)) {
                throw RpcErrorObject(RPC_WALLET_ENCRYPTION_FAILED, "Error: Failed to encrypt the wallet.");
            }
            return "wallet encrypted; The keypool has been flushed and a new HD seed was generated (if you are using HD). "
                   "You need to make a new backup.";
        },
    };
}

// Takes the seed from a given private key or has the key manager generate one, makes it the active
// seed and, unless told otherwise, renews the keypool. The local variable holds just the public
// key; the private part stays with spk_man.
RPCHelpMan sethdseed()
{
    return RPCHelpMan{
        "sethdseed",
        "\nSet or generate a new HD wallet seed. Non-HD wallets will not be upgraded to being a HD wallet. Wallets that are already\n"
        "HD will have a new HD seed set so that new keys added to the keypool will be derived from this new seed.\n"
        "\nNote that you will need to MAKE A NEW BACKUP of your wallet after setting the HD wallet seed.\n" +
            HELP_REQUIRING_PASSPHRASE,
        {
            {"newkeypool", RPCArg::Type::BOOLEAN, "true",
             "Whether to flush old unused addresses, including change addresses, from the keypool and regenerate it.\n"
             "If true, the next address from getnewaddress and change address from getrawchangeaddress will be from this new seed.\n"
             "If false, addresses (including change addresses if the wallet already had HD Chain Split enabled) from the existing\n"
             "keypool will be used until it has been depleted."},
            {"seed", RPCArg::Type::TEXT, "random seed",
             "The WIF private key to use as the new HD seed.\n"
             "The seed value can be retrieved using the dumpwallet command. It is the private key marked hdseed=1"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("sethdseed", "") + CliHelpExample("sethdseed", "false") +
                       CliHelpExample("sethdseed", "true \"wifkey\"") + JsonRpcHelpExample("sethdseed", "true, \"wifkey\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            LegacyScriptPubKeyMan& spk_man = RequireLegacyScriptPubKeyMan(*wallet, true);
            if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Cannot set a HD seed to a wallet with private keys disabled");
            }
            // Both locks stay held until the handler returns. The version, unlock and
            // duplicate-key checks therefore still apply when the seed is installed.
            LOCK2(wallet->m_wallet_mutex, spk_man.m_key_store_mutex);
            if (wallet->m_wallet_version < FEATURE_LEVEL_HD) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Cannot set an HD seed on a non-HD wallet. Use the upgradewallet RPC "
                                                       "in order to upgrade a non-HD wallet to HD");
            }
            // Comes after the locks are taken, so the wallet cannot be locked again between this
            // check and the writing of the new seed.
            RequireUnlockedWallet(*wallet);
            // A missing or null argument means true, so a plain call renews the pool; an explicit
            // false leaves the old addresses in use until they run out.
            const bool flush = request.m_params[0].isNull() || request.m_params[0].get_bool();
            CPubKey seed;
            if (request.m_params[1].isNull()) {
                seed = spk_man.GenerateNewSeed();
            } else {
                const CKey key = ParseSecretString(request.m_params[1].get_str());
                // Text that does not parse shows up as an invalid CKey, which has to be caught
                // before the key is looked up or used as a seed.
                if (!key.IsValid()) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
                // Refuses a key the wallet already holds, whether it came in as a seed or as a
                // loose key.
                if (HaveKey(spk_man, key)) {
                    throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                         "Already have this key (either as an HD seed or as a loose private key)");
                }
                seed = spk_man.DeriveNewSeed(key);
            }
            spk_man.InstallHDSeed(seed);
            // Must follow InstallHDSeed: a pool renewed earlier would be filled with keys from the
            // previous seed.
            if (flush) spk_man.NewKeyPool();
            return NullUniValue;
        },
    };
}

// Locks at once, whether or not an unlock is running; on an already locked wallet it just repeats
// the lock. It does not take m_passphrase_mutex, so it can run while walletpassphrase is
// scheduling its timer, and the reset of m_relock_time then makes that timer do nothing.
RPCHelpMan walletlock()
{
    return RPCHelpMan{
        "walletlock",
        "\nRemoves the wallet encryption key from memory, locking the wallet.\n"
        "After calling this method, you will need to call walletpassphrase again\n"
        "before being able to call any methods which require the wallet to be unlocked.\n",
        {},
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{"\nSet the passphrase for 2 minutes to perform a transaction\n" +
                       CliHelpExample("walletpassphrase", "\"my pass phrase\" 120") +
                       "\nPerform a send (requires passphrase set)\n" +
                       CliHelpExample("sendtoaddress", "\"" + std::string{"address"} + "\" 1.0") +
                       "\nClear the passphrase since we are done before 2 minutes is up\n" +
                       CliHelpExample("walletlock", "") + "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("walletlock", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);
            RequireMasterKeys(*wallet, "walletlock");
            wallet->LockWallet();
            // A pending relock finds a different deadline and leaves the wallet alone.
            wallet->m_relock_time = 0;
            return NullUniValue;
        },
    };
}

// Unlocks the wallet and arranges the relock in two stages: under m_wallet_mutex it checks the
// input, unlocks and records the deadline, then it releases that mutex and schedules the callback.
// If scheduling fails, the unlock is undone, so success means that a relock is pending.
RPCHelpMan walletpassphrase()
{
    return RPCHelpMan{
        "walletpassphrase",
        "\nStores the wallet decryption key in memory for 'timeout' seconds.\n"
        "This is needed prior to performing transactions related to private keys such as sending vorns\n"
        "\nNote:\n"
        "Issuing the walletpassphrase command while the wallet is already unlocked will set a new unlock\n"
        "time that overrides the old one.\n",
        {
            {"passphrase", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The wallet passphrase"},
            {"timeout", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED,
             "The time to keep the decryption key in seconds; capped at 100000000 (~3 years)."},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{"\nUnlock the wallet for 60 seconds\n" + CliHelpExample("walletpassphrase", "\"my pass phrase\" 60") +
                       "\nLock the wallet again (before 60 seconds)\n" + CliHelpExample("walletlock", "") +
                       "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("walletpassphrase", "\"my pass phrase\", 60")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const JsonStringsWipe wipe(request.m_params);
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // Held for the whole command, so two calls cannot interleave their unlock and their
            // timer. It is taken before m_wallet_mutex; code that needs both must keep that order
            // or risk a deadlock.
            LOCK(wallet->m_passphrase_mutex);
            int64_t relock_time;
            int64_t timeout;
            {
                LOCK(wallet->m_wallet_mutex);
                RequireMasterKeys(*wallet, "walletpassphrase");
                const SecureString passphrase = PassphraseFromParam(request.m_params[0]);
                timeout = request.m_params[1].get_int64();
                // Rejects negatives before the cap, since std::min would let them through and put
                // the deadline in the past. Zero is accepted and asks for a relock with no delay.
                if (timeout < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Timeout cannot be negative.");
                // A request for 200000000 seconds becomes 100000000 without an error. The cap also
                // keeps the sum with GetTime() below far from the int64_t limit.
                timeout = std::min(timeout, MAX_UNLOCK_SECONDS);
                if (passphrase.empty()) throw RpcErrorObject(RPC_INVALID_PARAMETER, "passphrase can not be empty");
                // A failure here throws before m_relock_time is touched, so the deadline of an
                // earlier unlock stays in force. The stop is asked about first, because an
                // interrupted attempt says nothing about whether the passphrase was right.
                if (!wallet->UnlockWithPassphrase(passphrase)) {
                    if (wallet->IsStopRequested()) throw StoppingError("the wallet stays locked");
                    throw RpcErrorObject(RPC_WALLET_PASSPHRASE_INCORRECT, "Error: The wallet passphrase entered was incorrect.");
                }
                // Stopping, the node runs no timer that would lock the wallet again.
                if (wallet->IsStopRequested()) {
                    wallet->LockWallet();
                    throw StoppingError("the wallet stays locked");
                }
                // The unlock stands either way; a pool left short answers when addresses are asked for.
                util::IgnoreResult(wallet->RefillKeyPools(0));
                relock_time = GetTime() + timeout;
                // From here on the timer of an earlier unlock no longer matches and will not lock
                // the wallet, so the new timer has to be scheduled or the wallet locked again.
                wallet->m_relock_time = relock_time;
            }
            // The callback keeps a weak pointer, so a timer that may be years away does not hold
            // an unloaded wallet in memory.
            const std::weak_ptr<CWallet> weak_wallet = wallet;
            try {
                // Thrown inside the try block on purpose of the handler below: a wallet without a
                // chain interface gets locked again as well.
                if (!wallet->m_chain) throw RpcErrorObject(RPC_INTERNAL_ERROR, "No timer handler registered for RPC");
                wallet->m_chain->scheduleRpcTimer(
                    strprintf("lockwallet(%s)", wallet->m_wallet_name),
                    [weak_wallet, relock_time] {
                        const std::shared_ptr<CWallet> target = weak_wallet.lock();
                        if (!target) return;
                        LOCK(target->m_wallet_mutex);
                        // The deadline tells a current timer from an outdated one. Unlocking at
                        // time 1000 for 60 seconds stores 1060; unlocking again at 1010 for 120
                        // stores 1130. The first callback carries 1060, finds 1130 and returns,
                        // and the second one locks the wallet.
                        if (target->m_relock_time != relock_time) return;
                        target->LockWallet();
                        target->m_relock_time = 0;
                    },
                    timeout);
            } catch (...) {
                // Without a relock the unlock would last for good: lock again before failing.
                LOCK(wallet->m_wallet_mutex);
                wallet->LockWallet();
                wallet->m_relock_time = 0;
                // Passes the original error on to the caller once the wallet is locked.
                throw;
            }
            return NullUniValue;
        },
    };
}

// Needs both passphrases to be non-empty after the cut at NUL and leaves the re-encryption to
// ReplacePassphrase. It does not touch m_relock_time, so a running unlock keeps its deadline.
RPCHelpMan walletpassphrasechange()
{
    return RPCHelpMan{
        "walletpassphrasechange",
        "\nChanges the wallet passphrase from 'oldpassphrase' to 'newpassphrase'.\n",
        {
            {"oldpassphrase", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The current passphrase"},
            {"newpassphrase", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The new passphrase"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("walletpassphrasechange", "\"old one\" \"new one\"") +
                       JsonRpcHelpExample("walletpassphrasechange", "\"old one\", \"new one\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const JsonStringsWipe wipe(request.m_params);
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);
            RequireMasterKeys(*wallet, "walletpassphrasechange");
            const SecureString old_passphrase = PassphraseFromParam(request.m_params[0]);
            const SecureString new_passphrase = PassphraseFromParam(request.m_params[1]);
            if (old_passphrase.empty() || new_passphrase.empty()) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "passphrase can not be empty");
            }
            if (!wallet->ReplacePassphrase(old_passphrase, new_passphrase)) {
                // As with unlocking, a stop is reported as such, so the caller does not take a
                // correct old passphrase for a wrong one.
                if (wallet->IsStopRequested()) throw StoppingError("the passphrase stays as it was");
                throw RpcErrorObject(RPC_WALLET_PASSPHRASE_INCORRECT, "Error: The wallet passphrase entered was incorrect.");
            }
            return NullUniValue;
        },
    };
}

} // namespace

// The returned span points into the vector without owning it.
Span<const CRPCCommand> EncryptionRPCCommands()
{
    // Static storage keeps the rows alive after the return. The argument names stand in the order
    // in which the handlers index m_params: "timeout" is second and is read as m_params[1].
    static const std::vector<CRPCCommand> commands{
        {"wallet", "encryptwallet", &encryptwallet, {"passphrase"}},
        {"wallet", "sethdseed", &sethdseed, {"newkeypool", "seed"}},
        {"wallet", "walletlock", &walletlock, {}},
        {"wallet", "walletpassphrase", &walletpassphrase, {"passphrase", "timeout"}},
        {"wallet", "walletpassphrasechange", &walletpassphrasechange, {"oldpassphrase", "newpassphrase"}},
    };
    return commands;
}

} // namespace wallet
