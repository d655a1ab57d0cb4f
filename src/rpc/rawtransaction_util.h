// Helpers shared by the commands that build and sign raw transactions.
#ifndef VORN_RPC_RAWTRANSACTION_UTIL_H
#define VORN_RPC_RAWTRANSACTION_UTIL_H

#include <rpc/util.h>

#include <map>
#include <string>

class FillableSigningProvider;
class UniValue;
struct CMutableTransaction;
class Coin;
class SigningProvider;
class COutPoint;

/**
 * Builds an unsigned transaction from JSON inputs, outputs and lock time.
 * Throws the JSON error object on bad arguments.
 */
CMutableTransaction BuildRawTransaction(const UniValue& inputs_in, const UniValue& outputs_in, const UniValue& locktime, bool rbf);

/**
 * Adds caller-described previous outputs to coins and, when keystore is
 * given, registers their redeem and witness scripts.
 */
void LoadPrevoutsIntoCoins(const UniValue& prevTxsUnival, FillableSigningProvider* keystore, std::map<COutPoint, Coin>& coins);

/** Signs every input it can and writes the result object. */
void SignRawTxAndReport(CMutableTransaction& mtx, const SigningProvider* keystore, const std::map<COutPoint, Coin>& coins, const UniValue& hashType, UniValue& result);

/** Writes "hex", "complete" and (when there are any) "errors" into result. */
void SigningResultToJson(const CMutableTransaction& mtx, bool complete, const std::map<COutPoint, Coin>& coins, const std::map<int, std::string>& input_errors, UniValue& result);

/** The help description of the object SigningResultToJson writes. */
RPCResult SigningResultDescription();

#endif // VORN_RPC_RAWTRANSACTION_UTIL_H
