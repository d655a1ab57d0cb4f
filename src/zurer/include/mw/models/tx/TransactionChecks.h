#ifndef VORN_MW_MODELS_TX_TRANSACTIONCHECKS_H
#define VORN_MW_MODELS_TX_TRANSACTIONCHECKS_H

#include <amount.h>
#include <mw/crypto/SignedMessage.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/tx/TxBody.h>

#include <cstdint>
#include <vector>

namespace mw {
// Largest MWEB weight of a block, and largest number of inputs of a body.
constexpr uint64_t MAX_BLOCK_WEIGHT = 200000;
constexpr size_t MAX_NUM_INPUTS = 50000;
} // namespace mw

// MWEB weight of a body and of its parts.
uint64_t MwebWeight(const Input& input);
uint64_t MwebWeight(const Output& output);
uint64_t MwebWeight(const Kernel& kernel);
uint64_t MwebWeight(const TxBody& body);

// Sorts the lists into canonical order and freezes them into a transaction.
mw::Transaction::CPtr MakeSortedTransaction(BlindingFactor kernel_offset,
                                            BlindingFactor stealth_offset,
                                            std::vector<Input> inputs,
                                            std::vector<Output> outputs,
                                            std::vector<Kernel> kernels);

bool HasDuplicates(const std::vector<mw::Hash>& hashes);

// The signed messages of a body: its kernels', inputs' and outputs', in that order.
std::vector<SignedMessage> BodySignedMessages(const TxBody& body);

// Context-free body checks: size, kernel amounts, order, duplicates,
// signatures and range proofs. Throws ValidationException ("Validate").
void CheckMwebBody(const TxBody& body);

// Body checks, kernel sums, stealth sums; the sums are taken as checked for a
// transaction that passed CheckMwebSumsAhead with the same full bytes.
void CheckMwebTransaction(const mw::Transaction& transaction);
// The kernel and stealth sums of a transaction its builder just made, checked
// before the transaction's first CheckMwebTransaction (any thread); a pass is
// kept for that check under the hash of the transaction's full bytes. Throws
// as the sums' checks do.
void CheckMwebSumsAhead(const mw::Transaction& transaction);
void CheckMwebBodySums(const mw::Transaction& transaction);

// Sum(outputs) - Sum(inputs) - supply*H == Sum(excesses) + offset*G, or
// ValidationException BLOCK_SUMS.
void ValidateSums(const std::vector<Commitment>& input_commits,
                  const std::vector<Commitment>& output_commits,
                  const std::vector<Commitment>& kernel_excesses,
                  const BlindingFactor& total_offset,
                  CAmount supply_change);

// Sum(sender keys) + Sum(input keys) == Sum(stealth excesses) +
// Sum(output keys of inputs) + offset*G, or ValidationException STEALTH_SUMS.
void CheckStealthSums(const BlindingFactor& stealth_offset, const TxBody& body);

// Relay policy: only the standard feature bits are used.
// The input restates what the output it spends fixes: its commitment and its
// receiver key (the input's output key).
bool InputMatchesOutput(const Input& input, const Output& output) noexcept;

bool MwebTxLooksStandard(const mw::Transaction& transaction);

#endif // VORN_MW_MODELS_TX_TRANSACTIONCHECKS_H
