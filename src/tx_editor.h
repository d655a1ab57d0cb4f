// The vorn-tx transaction editor: start-up, the editing commands, the JSON
// registers, offline signing and the printed result.
#ifndef VORN_TX_EDITOR_H
#define VORN_TX_EDITOR_H

#include <amount.h>
#include <pubkey.h>

#include <univalue.h>

#include <iosfwd>
#include <map>
#include <string>

class CTransaction;
struct CMutableTransaction;

/** Set from -create: start from a blank transaction instead of reading one. */
extern bool g_create_blank;

/** Named JSON values of one run, filled by "set" and "load", read by "sign". */
extern std::map<std::string, UniValue> TxRegisters;

/** Keeps the secp256k1 verification and signing contexts alive for one command. */
class Secp256k1Scope
{
public:
    Secp256k1Scope();
    ~Secp256k1Scope();
    Secp256k1Scope(const Secp256k1Scope&) = delete;
    Secp256k1Scope& operator=(const Secp256k1Scope&) = delete;

private:
    ECCVerifyHandle m_verify_handle; // taken before, released after the signing context
};

// Program

/** Registers the options, parses the command line and selects the chain;
 *  returns the exit code to end with, or -1 to go on with the commands. */
int AppInitRawTx(int argc, const char* const argv[]);

/** Reads or creates the transaction, applies the commands and prints the result
 *  to out; failures go to err as one "error: " line. Returns the exit code. */
int CommandLineRawTx(int argc, const char* const argv[], std::ostream& out, std::ostream& err);

/** All of standard input with trailing white space removed. */
std::string ReadStdinText();

/** Runs one command on the transaction or the registers; throws std::runtime_error on failure. */
void ApplyEditCommand(CMutableTransaction& tx, const std::string& command, const std::string& value);

/** Writes the transaction as hex, JSON (-json) or its id (-txid), followed by a line feed. */
void PrintTransaction(const CTransaction& tx, std::ostream& out);

// Editing commands

CAmount ParseOutputValue(const std::string& value);
void SetTxVersion(CMutableTransaction& tx, const std::string& value);
void SetTxLocktime(CMutableTransaction& tx, const std::string& value);
void SetReplaceable(CMutableTransaction& tx, const std::string& value);
void DeleteTxInput(CMutableTransaction& tx, const std::string& value);
void DeleteTxOutput(CMutableTransaction& tx, const std::string& value);
void AddTxInput(CMutableTransaction& tx, const std::string& value);
void AddAddressOutput(CMutableTransaction& tx, const std::string& value);
/** Needs the secp256k1 contexts (Secp256k1Scope). */
void AddPubKeyOutput(CMutableTransaction& tx, const std::string& value);
/** Needs the secp256k1 contexts (Secp256k1Scope). */
void AddMultisigOutput(CMutableTransaction& tx, const std::string& value);
void AddScriptOutput(CMutableTransaction& tx, const std::string& value);
void AddDataOutput(CMutableTransaction& tx, const std::string& value);

// Registers and signing

void SetRegisterText(const std::string& value);
void LoadRegisterFile(const std::string& value);
void SetRegisterJson(const std::string& name, const std::string& json);
/** Signs the inputs whose previous outputs "prevtxs" lists with the keys of
 *  "privatekeys". Needs the secp256k1 contexts (Secp256k1Scope). */
void SignTxInputs(CMutableTransaction& tx, const std::string& value);

#endif // VORN_TX_EDITOR_H
