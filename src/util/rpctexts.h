// Fixed texts shared by option and command help, cookie authentication,
// wallet endpoints and the graphical RPC console.
#ifndef VORN_UTIL_RPCTEXTS_H
#define VORN_UTIL_RPCTEXTS_H

#include <string>
#include <vector>

/** Meaning of the block-verification levels 0-4, then a closing note. */
extern const std::vector<std::string> CHECK_LEVEL_HELP;
extern const std::string RPC_COOKIE_USER;
extern const std::string RPC_COOKIE_FILE_NAME;
extern const std::string WALLET_URI_PREFIX;
extern const std::string PASSPHRASE_HELP_NOTE;
/** Commands whose arguments the RPC console keeps out of its history. */
extern const std::vector<std::string> SENSITIVE_CONSOLE_COMMANDS;

#endif // VORN_UTIL_RPCTEXTS_H
