/*
 * Weighs, sorts and validates transactions and their bodies, reporting a broken rule as a
 * ValidationException. CheckMwebBody covers what a body shows by itself, with weight, amounts,
 * order and duplicates ahead of the costly signatures and range proofs. CheckMwebTransaction then
 * adds the commitment and stealth sums, unless CheckMwebSumsAhead has already recorded them for
 * that transaction hash. That record is the shared state here, guarded by a mutex and limited in
 * size.
 */
#include <mw/models/tx/TransactionChecks.h>

#include <mw/common/Hex.h>
#include <mw/common/Logger.h>
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/VerifyAhead.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Schnorr.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/tx/InputBuilder.h>
#include <mw/models/tx/KernelBuilder.h>
#include <mw/models/tx/KernelList.h>
#include <mw/models/tx/OutputBuilder.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace {

uint64_t CeilDiv42(size_t length)
{
    // Rounds up to whole units of 42 bytes: 0 gives 0, 1 and 42 give 1, and 43 gives 2.
    return (static_cast<uint64_t>(length) + 41) / 42;
}

// Supply change of one kernel, wide enough for any stored amounts.
__int128 SupplyChange(const Kernel& kernel)
{
    __int128 change = kernel.GetPegIn().value_or(0);
    change -= kernel.GetFee().value_or(0);
    for (const PegOutCoin& pegout : kernel.GetPegOuts()) change -= pegout.GetAmount();
    return change;
}

// Larger supply changes come first, so a peg-in of 100 goes before a kernel with only a fee, and
// ties fall to the lower kernel ID. MakeSortedTransaction sorts amounts that nobody has
// range-checked yet, and a wrapped sum could reverse the order, hence the wide type.
bool KernelLess(const Kernel& a, const Kernel& b)
{
    const __int128 supply_a = SupplyChange(a);
    const __int128 supply_b = SupplyChange(b);
    if (supply_a != supply_b) return supply_a > supply_b;
    return a.GetKernelID() < b.GetKernelID();
}

void AddChecked(CAmount& total, CAmount amount)
{
    // The amount is tested before the addition, since an unchecked one could overflow the total
    // before the second test sees it.
    if (!MoneyRange(amount)) throw ValidationException(ConsensusErrorType::BLOCK_SUMS, "Validate");
    total += amount; // both within MAX_MONEY: cannot overflow
    if (!MoneyRange(total)) throw ValidationException(ConsensusErrorType::BLOCK_SUMS, "Validate");
}

// Every fee, peg-in and peg-out amount, and each of their totals, must lie
// in the money range, so the kernel sums below never overflow.
void CheckKernelAmounts(const std::vector<Kernel>& kernels)
{
    // The three totals are limited separately and never offset each other.
    CAmount fees = 0;
    CAmount pegins = 0;
    CAmount pegouts = 0;
    for (const Kernel& kernel : kernels) {
        if (kernel.GetFee()) AddChecked(fees, *kernel.GetFee());
        if (kernel.GetPegIn()) AddChecked(pegins, *kernel.GetPegIn());
        for (const PegOutCoin& pegout : kernel.GetPegOuts()) AddChecked(pegouts, pegout.GetAmount());
    }
}

template <typename T, typename Key>
bool IsSorted(const std::vector<T>& items, Key key)
{
    for (size_t i = 1; i < items.size(); ++i) {
        // Equal neighbours pass, as repeats are left to HasDuplicates.
        if (key(items[i]) < key(items[i - 1])) return false;
    }
    return true;
}

PublicKey SumPublicKeys(const std::vector<PublicKey>& keys)
{
    // An empty list gives the default key, which stands for the empty sum in comparisons.
    if (keys.empty()) return PublicKey();
    return PublicKeyOps::Add(keys);
}

// The hashes of the full bytes of the last transactions whose sums were
// checked ahead, the oldest dropped first.
class SumsCheckedAhead
{
public:
    void Add(const mw::Hash& hash)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A repeat must not enter the queue: with two entries for one hash, dropping the older
        // would erase it from the set while the newer is still queued.
        if (!m_hashes.insert(hash).second) return;
        m_order.push_back(hash);
        // The 65th distinct hash pushes out the first. Losing one costs only a repeated check
        // later.
        if (m_order.size() > CAPACITY) {
            m_hashes.erase(m_order.front());
            m_order.pop_front();
        }
    }
    bool Contains(const mw::Hash& hash)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hashes.count(hash) > 0;
    }

private:
    static constexpr size_t CAPACITY = 64;
    std::mutex m_mutex;
    std::deque<mw::Hash> m_order;
    std::unordered_set<mw::Hash> m_hashes;
};

SumsCheckedAhead& CheckedAhead()
{
    // Never destroyed: the verify-ahead worker, made before it, may still check sums at exit.
    static SumsCheckedAhead& checked = *new SumsCheckedAhead();
    return checked;
}

void CheckSums(const mw::Transaction& transaction)
{
    CheckMwebBodySums(transaction);
    CheckStealthSums(transaction.GetStealthOffset(), transaction.GetBody());
}

} // namespace

// An input without extra data weighs 0, which is why CheckMwebBody also limits the number of
// inputs.
uint64_t MwebWeight(const Input& input)
{
    return CeilDiv42(input.GetExtraData().size());
}

uint64_t MwebWeight(const Output& output)
{
    const OutputMessage& message = output.GetOutputMessage();
    // A standard output without extra data weighs 18, and 43 bytes of extra data make it 20.
    return 17 + (message.IsSet(OutputFeature::StandardFields) ? 1 : 0) + CeilDiv42(message.GetExtraData().size());
}

uint64_t MwebWeight(const Kernel& kernel)
{
    uint64_t weight = 2 + (kernel.HasStealthExcess() ? 1 : 0);
    // Each script is rounded up by itself: two of 10 bytes add 2, where 20 bytes together would
    // add 1.
    for (const PegOutCoin& pegout : kernel.GetPegOuts()) weight += CeilDiv42(pegout.GetScriptPubKey().size());
    return weight + CeilDiv42(kernel.GetExtraData().size());
}

uint64_t MwebWeight(const TxBody& body)
{
    uint64_t weight = 0;
    for (const Input& input : body.GetInputs()) weight += MwebWeight(input);
    for (const Output& output : body.GetOutputs()) weight += MwebWeight(output);
    for (const Kernel& kernel : body.GetKernels()) weight += MwebWeight(kernel);
    return weight;
}

// Puts each list in the order that CheckMwebBody demands. The lists are taken by value, so they
// can be sorted in place and moved into the body.
mw::Transaction::CPtr MakeSortedTransaction(BlindingFactor kernel_offset,
                                            BlindingFactor stealth_offset,
                                            std::vector<Input> inputs,
                                            std::vector<Output> outputs,
                                            std::vector<Kernel> kernels)
{
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.GetOutputID() < b.GetOutputID(); });
    std::sort(outputs.begin(), outputs.end(),
              [](const Output& a, const Output& b) { return a.GetOutputID() < b.GetOutputID(); });
    std::sort(kernels.begin(), kernels.end(), KernelLess);
    return std::make_shared<const mw::Transaction>(std::move(kernel_offset), std::move(stealth_offset),
                                                   TxBody(std::move(inputs), std::move(outputs), std::move(kernels)));
}

bool HasDuplicates(const std::vector<mw::Hash>& hashes)
{
    // The set drops repeats, so it ends up smaller than the list exactly when a hash occurs twice,
    // in whatever order they stand.
    std::unordered_set<mw::Hash> seen(hashes.begin(), hashes.end());
    return seen.size() < hashes.size();
}

std::vector<SignedMessage> BodySignedMessages(const TxBody& body)
{
    std::vector<SignedMessage> signatures;
    signatures.reserve(body.GetKernels().size() + body.GetInputs().size() + body.GetOutputs().size());
    for (const Kernel& kernel : body.GetKernels()) signatures.push_back(KernelSignedMessage(kernel));
    // This throws a CryptoException for an input that claims an input key but has none, so a
    // caller can fail here before any signature is verified.
    for (const Input& input : body.GetInputs()) signatures.push_back(InputSignedMessage(input));
    for (const Output& output : body.GetOutputs()) signatures.push_back(OutputSignedMessage(output));
    return signatures;
}

void CheckMwebBody(const TxBody& body)
{
    const std::vector<Input>& inputs = body.GetInputs();
    const std::vector<Output>& outputs = body.GetOutputs();
    const std::vector<Kernel>& kernels = body.GetKernels();

    // Coming first, this limit bounds the work of all the checks below.
    if (inputs.size() > mw::MAX_NUM_INPUTS || MwebWeight(body) > mw::MAX_BLOCK_WEIGHT) {
        throw ValidationException(ConsensusErrorType::BLOCK_WEIGHT, "Validate");
    }

    CheckKernelAmounts(kernels);

    if (!IsSorted(inputs, [](const Input& input) -> const mw::Hash& { return input.GetOutputID(); }) ||
        !IsSorted(outputs, [](const Output& output) -> const mw::Hash& { return output.GetOutputID(); })) {
        throw ValidationException(ConsensusErrorType::NOT_SORTED, "Validate");
    }
    for (size_t i = 1; i < kernels.size(); ++i) {
        if (KernelLess(kernels[i], kernels[i - 1])) throw ValidationException(ConsensusErrorType::NOT_SORTED, "Validate");
    }

    std::vector<mw::Hash> ids;
    // One buffer serves all three lists in turn, so it is sized for the longest. The lists are
    // checked separately, and an ID shared between an input and an output is not a duplicate.
    ids.reserve(std::max({inputs.size(), outputs.size(), kernels.size()}));
    for (const Input& input : inputs) ids.push_back(input.GetOutputID());
    bool duplicates = HasDuplicates(ids);
    ids.clear();
    for (const Output& output : outputs) ids.push_back(output.GetOutputID());
    duplicates = duplicates || HasDuplicates(ids);
    ids.clear();
    for (const Kernel& kernel : kernels) ids.push_back(kernel.GetKernelID());
    duplicates = duplicates || HasDuplicates(ids);
    if (duplicates) throw ValidationException(ConsensusErrorType::DUPLICATES, "Validate");

    std::vector<ProofData> proofs;
    proofs.reserve(outputs.size());
    for (const Output& output : outputs) proofs.push_back(OutputProofData(output));
    // A body its builder handed to the worker is checked once, there.
    VerifyAhead::Await(proofs);

    // All signatures are checked in one call, so a failure does not tell which one was wrong.
    if (!Schnorr::VerifySignedMessages(BodySignedMessages(body))) {
        throw ValidationException(ConsensusErrorType::INVALID_SIG, "Validate");
    }
    if (!Bulletproofs::VerifyBatch(proofs)) throw ValidationException(ConsensusErrorType::BULLETPROOF, "Validate");
}

void CheckMwebTransaction(const mw::Transaction& transaction)
{
    // The body check waits for the work queued ahead under its outputs, this check of the sums included.
    CheckMwebBody(transaction.GetBody());
    // The lookup has to follow the body check, whose wait gives a queued check time to leave its
    // record. A miss is harmless, as the sums are then checked here.
    if (CheckedAhead().Contains(transaction.GetHash())) return;
    CheckSums(transaction);
}

void CheckMwebSumsAhead(const mw::Transaction& transaction)
{
    CheckSums(transaction);
    // Reached only when the sums hold. If CheckSums throws, nothing is recorded and the later
    // check runs in full.
    CheckedAhead().Add(transaction.GetHash());
}

// Gathers the commitments from the three lists and leaves the equation itself to ValidateSums.
void CheckMwebBodySums(const mw::Transaction& transaction)
{
    const CAmount supply_change = KernelSupplyChange(transaction.GetKernels());

    std::vector<Commitment> kernel_excesses;
    for (const Kernel& kernel : transaction.GetKernels()) kernel_excesses.push_back(kernel.GetExcess());
    std::vector<Commitment> output_commits;
    for (const Output& output : transaction.GetOutputs()) output_commits.push_back(output.GetCommitment());
    std::vector<Commitment> input_commits;
    for (const Input& input : transaction.GetInputs()) input_commits.push_back(input.GetCommitment());

    ValidateSums(input_commits, output_commits, kernel_excesses, transaction.GetKernelOffset(), supply_change);
}

void ValidateSums(const std::vector<Commitment>& input_commits,
                  const std::vector<Commitment>& output_commits,
                  const std::vector<Commitment>& kernel_excesses,
                  const BlindingFactor& total_offset,
                  CAmount supply_change)
{
    // Outputs minus inputs, less the supply change, should leave no value, only blinding parts,
    // and these must equal the kernel excesses plus the offset. With no inputs, a peg-in of 100
    // and a fee of 3, the outputs must hold 97, and taking away the supply change of 97 brings the
    // value to zero.
    Commitment utxo_sum = AddCommitments(output_commits, input_commits);
    if (supply_change > 0) {
        utxo_sum = AddCommitments({utxo_sum}, {CommitTransparent(static_cast<uint64_t>(supply_change))});
    } else if (supply_change < 0) {
        // Negating in unsigned arithmetic turns -5 into 5 and also handles the lowest CAmount,
        // whose signed negation would overflow.
        const uint64_t removed = 0 - static_cast<uint64_t>(supply_change);
        utxo_sum = AddCommitments({utxo_sum, CommitTransparent(removed)});
    }

    Commitment kernel_sum = AddCommitments(kernel_excesses);
    // A zero offset adds nothing to the sum, so the commitment to it is skipped.
    if (!total_offset.IsZero()) kernel_sum = AddCommitments({kernel_sum, CommitPlain(total_offset, 0)});

    if (utxo_sum != kernel_sum) {
        LOG_ERROR_F("UTXO sum {} does not match kernel excess sum {}.", utxo_sum.ToHex(), kernel_sum.ToHex());
        throw ValidationException(ConsensusErrorType::BLOCK_SUMS, "ValidateSums");
    }
}

// Sender keys plus input keys must equal stealth excesses plus the spent outputs' keys plus the
// offset's public key. An input without an input key still counts on the right through its output
// key.
void CheckStealthSums(const BlindingFactor& stealth_offset, const TxBody& body)
{
    std::vector<PublicKey> left;
    for (const Output& output : body.GetOutputs()) left.push_back(output.GetSenderPubKey());
    for (const Input& input : body.GetInputs()) {
        if (input.GetInputPubKey()) left.push_back(*input.GetInputPubKey());
    }

    std::vector<PublicKey> right;
    for (const Kernel& kernel : body.GetKernels()) {
        if (kernel.GetStealthExcess()) right.push_back(*kernel.GetStealthExcess());
    }
    for (const Input& input : body.GetInputs()) right.push_back(input.GetOutputPubKey());
    // A zero offset has no valid public key, so it must be left out and not calculated.
    if (!stealth_offset.IsZero()) right.push_back(PublicKeyOps::Calculate(SecretKey(stealth_offset.GetBigInt())));

    if (SumPublicKeys(left) != SumPublicKeys(right)) {
        throw ValidationException(ConsensusErrorType::STEALTH_SUMS, "Validate");
    }
}

bool InputMatchesOutput(const Input& input, const Output& output) noexcept
{
    // The output ID is not compared, only the commitment and the receiver key that the input
    // repeats.
    return input.GetCommitment() == output.GetCommitment() && input.GetOutputPubKey() == output.GetReceiverPubKey();
}

bool MwebTxLooksStandard(const mw::Transaction& transaction)
{
    for (const Input& input : transaction.GetInputs()) {
        // A numeric comparison: any features value above the InputPubKey bit fails, so an input
        // with a higher bit set is not standard.
        if (input.GetFeatures() > static_cast<uint8_t>(InputFeature::InputPubKey)) return false;
    }
    for (const Kernel& kernel : transaction.GetKernels()) {
        // Only the low five bits may be set, so 0x20 and above fail.
        if (kernel.GetFeatures() > 0x1F) return false;
    }
    for (const Output& output : transaction.GetOutputs()) {
        // Outputs need an exact match: a missing StandardFields bit fails just as an additional
        // bit does.
        if (output.GetOutputMessage().GetFeatures() != static_cast<uint8_t>(OutputFeature::StandardFields)) return false;
    }
    return true;
}
