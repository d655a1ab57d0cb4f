#include <mw/wallet/TxBuilder.h>

#include <mw/common/Logger.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/Random.h>
#include <mw/crypto/Schnorr.h>
#include <mw/crypto/VerifyAhead.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/InsufficientFundsException.h>
#include <mw/models/tx/InputBuilder.h>
#include <mw/models/tx/KernelBuilder.h>
#include <mw/models/tx/OutputBuilder.h>
#include <mw/models/tx/TransactionChecks.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

using mw::LockedSecret;

namespace {

// Sum of the positives minus the negatives modulo the group order, kept in
// locked memory throughout.
LockedSecret SumSecrets(const std::vector<const LockedSecret*>& positive, const std::vector<const LockedSecret*>& negative)
{
    std::vector<const unsigned char*> refs;
    refs.reserve(positive.size() + negative.size());
    for (const LockedSecret* secret : positive) refs.push_back(secret->data());
    for (const LockedSecret* secret : negative) refs.push_back(secret->data());
    LockedSecret sum;
    if (zkp_pedersen_blind_sum(PEDERSEN_CONTEXT.Read()->Get(), sum.data(), refs.empty() ? nullptr : refs.data(),
                               refs.size(), positive.size()) != 1) {
        throw CryptoException("secp256k1_pedersen_blind_sum error", "SumBlindingFactors");
    }
    return sum;
}

std::vector<const LockedSecret*> Refs(const std::vector<LockedSecret>& secrets)
{
    std::vector<const LockedSecret*> refs;
    refs.reserve(secrets.size());
    for (const LockedSecret& secret : secrets) refs.push_back(&secret);
    return refs;
}

LockedSecret RandomSecret()
{
    LockedSecret secret;
    mw::FillStrongRandomBytes(secret.data(), secret.size());
    return secret;
}

// Adds an amount to a running total; both must stay within the money range.
void AddAmount(CAmount& total, CAmount amount)
{
    if (!MoneyRange(amount) || !MoneyRange(total + amount)) {
        throw InsufficientFundsException("value out of range", "BuildTx");
    }
    total += amount;
}

// Threads that make outputs beside the thread of a payment, started as
// payments first need them and kept until exit: making threads for each
// payment cost it about a millisecond before its proofs began.
class OutputHelpers
{
public:
    OutputHelpers() = default;
    ~OutputHelpers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) thread.join();
    }
    OutputHelpers(const OutputHelpers&) = delete;
    OutputHelpers& operator=(const OutputHelpers&) = delete;

    // Offers work to up to `helpers` threads, runs own on this one, and
    // returns once every thread that took the work is done with it. The work
    // must end by itself once own has: it may run on no thread at all, as
    // when the helpers are all busy with other payments.
    void Run(size_t helpers, const std::function<void()>& work, const std::function<void()>& own)
    {
        Call call{&work};
        if (helpers > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < helpers; ++i) m_queue.push_back(&call);
            while (m_idle < m_queue.size() && m_threads.size() < MAX_THREADS) {
                try {
                    m_threads.emplace_back([this] { Serve(); });
                } catch (const std::system_error&) {
                    break; // no thread to be had: the others and this one do it
                }
                ++m_idle;
            }
        }
        if (helpers > 0) m_wake.notify_all();
        own();
        if (helpers == 0) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        // What no thread took is left undone: own did it.
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), &call), m_queue.end());
        m_done.wait(lock, [&] { return call.running == 0; });
    }

private:
    struct Call {
        const std::function<void()>* work;
        size_t running{0};
    };

    void Serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            Call* call = m_queue.front();
            m_queue.pop_front();
            ++call->running;
            --m_idle;
            lock.unlock();
            (*call->work)();
            lock.lock();
            ++m_idle;
            --call->running;
            m_done.notify_all();
        }
    }

    // Enough for the outputs of a few payments at once.
    static constexpr size_t MAX_THREADS = 16;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // One entry per thread a call asked for.
    std::deque<Call*> m_queue;
    // The threads waiting for work.
    size_t m_idle{0};
    bool m_stop{false};
    std::vector<std::thread> m_threads;
};

// Made at the first payment and joined at exit; between payments its threads
// only wait, so they hold nothing that goes before them.
OutputHelpers& TheOutputHelpers()
{
    static OutputHelpers helpers;
    return helpers;
}

} // namespace

void TxBuilder::CheckSpendable(const std::vector<mw::Coin>& input_coins)
{
    for (const mw::Coin& coin : input_coins) {
        if (!coin.blind || !coin.spend_key) throw InsufficientFundsException("coin cannot be spent", "CreateInputs");
    }
}

TxBuilder::BuiltInputs TxBuilder::CreateInputs(const std::vector<mw::Coin>& input_coins)
{
    // Refuse before anything is drawn or signed.
    CheckSpendable(input_coins);

    std::vector<LockedSecret> blinds, input_keys, spend_keys;
    blinds.reserve(input_coins.size());
    input_keys.reserve(input_coins.size());
    spend_keys.reserve(input_coins.size());
    BuiltInputs built;
    built.inputs.reserve(input_coins.size());
    for (const mw::Coin& coin : input_coins) {
        const uint64_t amount = static_cast<uint64_t>(coin.amount);
        const BlindingFactor switched = PedersenOps::BlindSwitch(*coin.blind, amount);
        LockedSecret input_key = RandomSecret();
        const Commitment commitment = CommitPlain(switched, amount);
        built.inputs.push_back(CreateMwebInput(coin.output_id, commitment, input_key.ToSecretKey(), *coin.spend_key));
        blinds.emplace_back(switched);
        input_keys.push_back(std::move(input_key));
        spend_keys.emplace_back(*coin.spend_key);
    }
    built.total_blind = SumSecrets(Refs(blinds), {});
    built.total_key = SumSecrets(Refs(input_keys), Refs(spend_keys));
    return built;
}

TxBuilder::BuiltOutputs TxBuilder::CreateOutputs(const std::vector<mw::Recipient>& recipients,
                                                 const std::function<void()>& meanwhile)
{
    const size_t count = recipients.size();
    std::vector<LockedSecret> blinds, sender_keys;
    blinds.reserve(count);
    sender_keys.reserve(count);
    for (size_t i = 0; i < count; ++i) sender_keys.push_back(RandomSecret());

    // Each output's range proof takes most of a payment's time: the outputs
    // are made at once, on up to one thread per processor, this one included
    // unless it has other work meanwhile.
    std::vector<OutputSecrets> secrets(count);
    std::vector<std::optional<Output>> made(count);
    std::vector<std::exception_ptr> errors(count);
    std::atomic<size_t> next{0};
    auto work = [&] {
        // Each proof shares its work out over the processors the outputs leave
        // it, at most two: a third and fourth thread save a proof about a
        // tenth of its time for about half again its processor time.
        const size_t processors_each = std::max(1u, std::thread::hardware_concurrency()) / std::max<size_t>(count, 1);
        const size_t previous_threads = zkp_bulletproof_set_prover_threads(std::clamp<size_t>(processors_each, 1, 2));
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                made[i] = CreateMwebOutput(secrets[i], sender_keys[i].ToSecretKey(), recipients[i].address,
                                           static_cast<uint64_t>(recipients[i].amount));
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
        (void)zkp_bulletproof_set_prover_threads(previous_threads);
    };
    // With other work for this thread, every output may have a helper of its own.
    static const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t at_once = std::min(count, processors);
    const size_t helpers = meanwhile || at_once == 0 ? at_once : at_once - 1;
    std::exception_ptr meanwhile_error;
    TheOutputHelpers().Run(helpers, work, [&] {
        if (meanwhile) {
            try {
                meanwhile();
            } catch (...) {
                meanwhile_error = std::current_exception();
            }
        }
        work();
    });
    if (meanwhile_error) std::rethrow_exception(meanwhile_error);
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }

    // The proofs are verified beside the rest of the payment's making, before
    // the pool or a block asks for them.
    std::vector<ProofData> proofs;
    proofs.reserve(count);
    for (const std::optional<Output>& output : made) proofs.push_back(OutputProofData(*output));
    VerifyAhead::Proofs(std::move(proofs));

    BuiltOutputs built;
    built.outputs.reserve(count);
    built.coins.reserve(count);
    built.shared_secrets.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const mw::Recipient& recipient = recipients[i];
        Output& output = *made[i];
        blinds.emplace_back(secrets[i].switched_blind);

        mw::Coin coin;
        coin.address_index = mw::INDEX_UNKNOWN;
        coin.blind = secrets[i].raw_blind;
        coin.amount = recipient.amount;
        coin.output_id = output.GetOutputID();
        coin.sender_key = sender_keys[i].ToSecretKey();
        coin.address = recipient.address;
        built.coins.push_back(std::move(coin));
        built.outputs.push_back(std::move(output));
        built.shared_secrets.push_back(secrets[i].shared_secret);
    }
    built.total_blind = SumSecrets(Refs(blinds), {});
    built.total_key = SumSecrets(Refs(sender_keys), {});
    return built;
}

mw::Transaction::CPtr TxBuilder::BuildTx(const std::vector<mw::Coin>& input_coins,
                                         const std::vector<mw::Recipient>& recipients,
                                         const std::vector<PegOutCoin>& pegouts,
                                         const std::optional<CAmount>& pegin_amount,
                                         CAmount fee,
                                         std::vector<mw::Coin>& output_coins,
                                         std::vector<mw::Hash>* shared_secrets)
{
    CAmount input_total = 0;
    for (const mw::Coin& coin : input_coins) AddAmount(input_total, coin.amount);
    CAmount pegin = 0;
    AddAmount(pegin, pegin_amount.value_or(0));
    CAmount pegout_total = 0;
    for (const PegOutCoin& pegout : pegouts) AddAmount(pegout_total, pegout.GetAmount());
    CAmount recipient_total = 0;
    for (const mw::Recipient& recipient : recipients) AddAmount(recipient_total, recipient.amount);
    CAmount checked_fee = 0;
    AddAmount(checked_fee, fee);

    LOG_INFO_F("Creating Tx: Inputs({}), pegins({}), pegouts({}), recipient_total({}), fee({})", input_total, pegin,
               pegout_total, recipient_total, fee);

    if (recipient_total + pegout_total + fee != input_total + pegin) {
        throw InsufficientFundsException("Total amount mismatch", "BuildTx");
    }

    // The inputs and the kernel are signed while the outputs' proofs are made: the kernel's
    // excess is drawn, as its stealth excess is, and the kernel offset balances the blinds
    // after (uniform either way, the offset and the excess determine each other).
    CheckSpendable(input_coins);
    const LockedSecret excess = RandomSecret();
    const LockedSecret stealth_excess = RandomSecret();
    BuiltInputs inputs;
    std::vector<Kernel> kernels;
    BuiltOutputs outputs = CreateOutputs(recipients, [&] {
        inputs = CreateInputs(input_coins);
        kernels.push_back(CreateMwebKernel(excess.ToBlindingFactor(), stealth_excess.ToSecretKey(), fee, pegin_amount,
                                           pegouts, std::nullopt));
    });
    output_coins = outputs.coins;
    if (shared_secrets) *shared_secrets = outputs.shared_secrets;

    const LockedSecret kernel_offset = SumSecrets({&outputs.total_blind}, {&inputs.total_blind, &excess});
    const LockedSecret stealth_offset = SumSecrets({&outputs.total_key, &inputs.total_key}, {&stealth_excess});

    mw::Transaction::CPtr tx = MakeSortedTransaction(kernel_offset.ToBlindingFactor(), stealth_offset.ToBlindingFactor(),
                                                     std::move(inputs.inputs), std::move(outputs.outputs), std::move(kernels));
    // The signatures and the sums follow the proofs to the worker, awaited under the same
    // commitments (a body without outputs has nothing to be awaited under: its check verifies them).
    std::vector<Commitment> commitments;
    commitments.reserve(tx->GetOutputs().size());
    for (const Output& output : tx->GetOutputs()) commitments.push_back(output.GetCommitment());
    if (!commitments.empty()) {
        VerifyAhead::Job(
            [tx] {
                (void)Schnorr::VerifySignedMessages(BodySignedMessages(tx->GetBody()));
                CheckMwebSumsAhead(*tx);
            },
            std::move(commitments));
    }
    return tx;
}
