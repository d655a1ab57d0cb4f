/*
 * Defines the shared texts as objects built at run time, so static initializers in other source
 * files must not rely on them being ready.
 */
#include <util/rpctexts.h>

// The index of an entry equals its level, except for the closing note.
const std::vector<std::string> CHECK_LEVEL_HELP{
    "level 0 reads the blocks from disk",
    "level 1 verifies block validity",
    "level 2 verifies undo data",
    "level 3 checks disconnection of tip blocks",
    "level 4 tries to reconnect the blocks",
    "each level includes the checks of the previous levels",
};

const std::string RPC_COOKIE_USER = "__cookie__";
const std::string RPC_COOKIE_FILE_NAME = ".cookie";
const std::string WALLET_URI_PREFIX = "/wallet/";
const std::string PASSPHRASE_HELP_NOTE =
    "\nRequires wallet passphrase to be set with walletpassphrase call if wallet is encrypted.\n";

// Bare command names; a new command taking secrets must be added to be covered.
const std::vector<std::string> SENSITIVE_CONSOLE_COMMANDS{
    "importprivkey",
    "importmulti",
    "sethdseed",
    "signmessagewithprivkey",
    "signrawtransactionwithkey",
    "walletpassphrase",
    "walletpassphrasechange",
    "encryptwallet",
    "createwallet",
    "importdescriptors",
};
