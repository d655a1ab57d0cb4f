/*
 * Checks that the wallet's transaction builder balances amounts, returns coins that match its
 * outputs and makes its outputs in parallel without mixing them up. The fixture holds a fake owner
 * and two keychains with the same scan secret, one of them without a spend secret; OwnCoin makes
 * real outputs and rewinds them into coins that BuildTx can spend. Finished transactions go
 * through CheckMwebTransaction, and their parts are matched to the returned coins by output id. A
 * link-time wrapper counts strong random draws, which lets the tests tell a build refused up front
 * from one that had already started.
 */
#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/exceptions/InsufficientFundsException.h>
#include <mw/models/tx/OutputBuilder.h>
#include <mw/models/tx/TransactionChecks.h>
#include <mw/wallet/Keychain.h>
#include <mw/wallet/TxBuilder.h>
#include <test/util/mw_log_guard.h>
#include <test/util/mw_values.h>
#include <zurer/test/keychain_fake_owner.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Counts the process generator's strong draws made from other object files,
// which is every draw of the MWEB library (test_vorn_mw links with
// --wrap for this symbol).
namespace {
// Atomic because the wrapper can run on several threads at once, as when payments make their
// outputs in parallel.
std::atomic<uint64_t> g_strong_draws{0};
} // namespace

extern "C" {
// With the linker's --wrap option, calls to the symbol from other objects land in the __wrap_
// function, and the __real_ name reaches the original. The names carry the C++ mangling of
// FillStrongRandomBytes(unsigned char*, int), and extern "C" stops the compiler from mangling them
// a second time. A change to that function's name or parameters changes the symbol, so both names
// here and the link option have to follow.
void __real__Z21FillStrongRandomBytesPhi(unsigned char* buf, int num);
void __wrap__Z21FillStrongRandomBytesPhi(unsigned char* buf, int num)
{
    ++g_strong_draws;
    __real__Z21FillStrongRandomBytesPhi(buf, num);
}
}

namespace {

using mwtest::FakeOwner;

// Makes a 22-byte script of one repeated byte; different fill values give peg-outs that can be
// told apart.
CScript Script(uint8_t fill)
{
    const std::vector<uint8_t> bytes(22, fill);
    return CScript(bytes.begin(), bytes.end());
}

// Members are built in declaration order, so owner must stay above the two keychains that are
// constructed from it. Googletest makes a new fixture for each test, so addresses, keys and
// funding outputs added by one test do not reach the next.
class TxBuilderTest : public ::testing::Test
{
protected:
    FakeOwner owner;
    mw::Keychain keychain{owner, mwtest::ScanSecret(), mwtest::SpendSecret()};
    // Has the same scan secret but a null spend secret: it recognises the wallet's outputs, yet
    // the coins it rewinds carry no spend key.
    mw::Keychain watch_only{owner, mwtest::ScanSecret(), SecretKey()};
    std::vector<Output> funding; // the outputs the coins below came from

    TxBuilderTest()
    {
        // The owner has to know an address before coins sent to it count as the wallet's; index 2
        // is the one OwnCoin pays to.
        for (uint32_t index : {mw::INDEX_CHANGE, mw::INDEX_PEGIN, 2u}) owner.Know(keychain, index);
    }

    // A coin of the wallet at address index 2, as recognition leaves it.
    mw::Coin OwnCoin(CAmount value, const mw::Keychain* by = nullptr)
    {
        BlindingFactor blind;
        // Outputs are appended in call order, so funding[i] belongs to the i-th coin made. Callers
        // that build their coins in a braced list keep that match, because such a list is
        // evaluated from left to right.
        funding.push_back(CreateMwebOutput(&blind, mw::RandomSecret(), keychain.GetStealthAddress(2), value));
        mw::Coin coin;
        // Rewinding fills the coin as a wallet would after seeing the output. Passing watch_only
        // as the keychain gives a coin without a spend key.
        EXPECT_TRUE((by ? *by : keychain).RewindOutput(funding.back(), coin));
        return coin;
    }

    mw::Recipient Change(CAmount amount) { return mw::Recipient{amount, keychain.GetStealthAddress(mw::INDEX_CHANGE)}; }

    // An address outside the wallet: the spend key is B = 200*G and the scan key is 201*B. The
    // address is the same on each call, so two foreign recipients differ just by amount.
    static mw::Recipient Foreign(CAmount amount)
    {
        const PublicKey B = PublicKeyOps::Calculate(Scalar(200));
        return mw::Recipient{amount, StealthAddress(PublicKeyOps::MultiplyKey(B, Scalar(201)), B)};
    }

    // A vector with one recognisable coin of amount 1. Passed as the output argument, it shows
    // whether a build replaced the contents or left them alone.
    static std::vector<mw::Coin> Sentinel()
    {
        mw::Coin coin;
        coin.amount = 1;
        return {coin};
    }
};

// The amounts balance: 5000 + 3000 in, and 6000 + 1500 + 500 fee out, which is 8000 on both sides.
TEST_F(TxBuilderTest, SpendsCoinsPaysRecipientsAndChange)
{
    const std::vector<mw::Coin> coins{OwnCoin(5000), OwnCoin(3000)};
    const std::vector<mw::Recipient> recipients{Foreign(6000), Change(1500)};
    std::vector<mw::Coin> created = Sentinel();

    std::vector<std::string> lines;
    mw::Transaction::CPtr tx;
    {
        // The guard lives in its own block so that lines holds what BuildTx logs and nothing from
        // the checks further down.
        MwebLogSinkGuard sink([&](const std::string& line) { lines.push_back(line); });
        tx = TxBuilder::BuildTx(coins, recipients, {}, std::nullopt, 500, created);
    }
    ASSERT_TRUE(tx);
    EXPECT_NO_THROW(CheckMwebTransaction(*tx));
    EXPECT_TRUE(MwebTxLooksStandard(*tx));

    ASSERT_EQ(lines.size(), 1u);
    // A log line starts with the function name and a source line number, as in "BuildTx(123) -
    // ...". The number moves with edits to the builder, so the text before and after it is matched
    // separately.
    EXPECT_EQ(lines[0].rfind("BuildTx(", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(") - Creating Tx: Inputs(8000), pegins(0), pegouts(0), recipient_total(7500), fee(500)\n"),
              std::string::npos)
        << lines[0];

    ASSERT_EQ(tx->GetKernels().size(), 1u);
    const Kernel& kernel = tx->GetKernels()[0];
    EXPECT_EQ(kernel.GetFee(), CAmount{500});
    EXPECT_FALSE(kernel.GetPegIn());
    EXPECT_TRUE(kernel.GetPegOuts().empty());
    EXPECT_TRUE(kernel.GetStealthExcess());
    EXPECT_FALSE(kernel.GetLockHeight());

    // Each input spends the output its coin came from.
    ASSERT_EQ(tx->GetInputs().size(), 2u);
    for (size_t i = 0; i < coins.size(); ++i) {
        // Looked up by output id, since the transaction need not list its inputs in the order of
        // the coins.
        const auto input = std::find_if(tx->GetInputs().begin(), tx->GetInputs().end(),
                                        [&](const Input& in) { return in.GetOutputID() == coins[i].output_id; });
        ASSERT_NE(input, tx->GetInputs().end());
        EXPECT_EQ(input->GetCommitment(), funding[i].GetCommitment());
    }

    // One coin per recipient, in recipient order, each opening its output.
    ASSERT_EQ(tx->GetOutputs().size(), 2u);
    ASSERT_EQ(created.size(), recipients.size());
    for (size_t i = 0; i < created.size(); ++i) {
        SCOPED_TRACE(i);
        const mw::Coin& coin = created[i];
        // A freshly created coin is the sender's view of an output. It has the sender key and the
        // blind but no address index, spend key or shared secret, even for the change, until the
        // wallet recognises it.
        EXPECT_EQ(coin.address_index, mw::INDEX_UNKNOWN);
        EXPECT_EQ(coin.amount, recipients[i].amount);
        EXPECT_EQ(coin.address, recipients[i].address);
        EXPECT_TRUE(coin.sender_key);
        EXPECT_FALSE(coin.spend_key);
        EXPECT_FALSE(coin.shared_secret);
        const auto output = std::find_if(tx->GetOutputs().begin(), tx->GetOutputs().end(),
                                         [&](const Output& out) { return out.GetOutputID() == coin.output_id; });
        ASSERT_NE(output, tx->GetOutputs().end());
        // Asserted before the dereference below, so a missing blind ends the test with a message
        // instead of undefined behaviour.
        ASSERT_TRUE(coin.blind);
        // coin.blind is the blind before switching. CommitSwitched applies the switch for this
        // amount, and a plain commitment with the same blind would not match the output.
        EXPECT_EQ(CommitSwitched(*coin.blind, static_cast<uint64_t>(coin.amount)), output->GetCommitment());
        EXPECT_EQ(PublicKeyOps::Calculate(*coin.sender_key), output->GetSenderPubKey());
    }

    // Recognising the finished transaction: the change becomes the wallet's
    // and keeps the sender key; the payment stays foreign.
    int mine = 0;
    for (size_t i = 0; i < created.size(); ++i) {
        const Output& output = *std::find_if(tx->GetOutputs().begin(), tx->GetOutputs().end(),
                                             [&](const Output& out) { return out.GetOutputID() == created[i].output_id; });
        // Rewinding starts from a copy of the created coin, not an empty one; that is what lets
        // the check below show that the sender key survives recognition.
        mw::Coin coin = created[i];
        if (!keychain.RewindOutput(output, coin)) continue;
        ++mine;
        EXPECT_TRUE(coin.IsChange());
        EXPECT_EQ(coin.amount, 1500);
        EXPECT_EQ(coin.sender_key, created[i].sender_key);
        ASSERT_TRUE(coin.spend_key);
        // The derived spend key is the private key of the output's receiver key, which is what
        // spending the change will need.
        EXPECT_EQ(PublicKeyOps::Calculate(*coin.spend_key), output.GetReceiverPubKey());
    }
    EXPECT_EQ(mine, 1);
}

// There are two ways to turn a created coin into the wallet's own: scanning the output with
// RewindOutput, or CompleteOwnCoin with the shared secret BuildTx hands back. Both must agree on
// whether the coin is ours and on its final content.
TEST_F(TxBuilderTest, OwnCoinsCompleteFromTheSharedSecretsAsRewindingCompletesThem)
{
    // An address of a key outside the keychain that the wallet knows, first
    // without the key in its store, then with it.
    const SecretKey custom_key = Scalar(77);
    const PublicKey custom_B = PublicKeyOps::Calculate(custom_key);
    // The spend key is 77*G, which the keychain did not derive, but the scan key uses the wallet's
    // own scan secret, so scanning can still recognise outputs sent here.
    const StealthAddress custom(PublicKeyOps::MultiplyKey(custom_B, mwtest::ScanSecret()), custom_B);
    // Known to the owner, but without an address index.
    owner.addresses[custom] = std::nullopt;
    unsigned char sha[CDigestSHA256::OUTPUT_SIZE];
    // The key id is RIPEMD160 of SHA256 of the serialized public key, the usual Bitcoin key hash.
    // The owner's key store is looked up by it, so the test has to compute the same id.
    CDigestSHA256().Write(custom_B.data(), custom_B.size()).Finish(sha);
    mw::KeyId custom_id;
    CDigestRIPEMD160().Write(sha, sizeof(sha)).Finish(custom_id.data());

    const std::vector<mw::Recipient> recipients{Change(1500), mw::Recipient{700, keychain.GetStealthAddress(2)},
                                                Foreign(800), mw::Recipient{600, custom}};
    std::vector<mw::Coin> created;
    std::vector<mw::Hash> secrets;
    // 1500 + 700 + 800 + 600 + 100 fee = 3700, the value of the single coin. The optional last
    // argument collects one shared secret per created coin, in the same order.
    const mw::Transaction::CPtr tx = TxBuilder::BuildTx({OwnCoin(3700)}, recipients, {}, std::nullopt, 100, created, &secrets);
    ASSERT_EQ(created.size(), recipients.size());
    ASSERT_EQ(secrets.size(), created.size());

    // The pass without the key has to come first: once stored, the key stays in the owner for the
    // rest of the test.
    for (const bool key_stored : {false, true}) {
        if (key_stored) owner.keys[custom_id] = custom_key;
        for (const mw::Keychain* chain : {&keychain, &watch_only}) {
            SCOPED_TRACE(std::string(key_stored ? "key stored, " : "") + (chain == &keychain ? "keychain" : "watch-only"));
            int mine = 0;
            for (size_t i = 0; i < created.size(); ++i) {
                SCOPED_TRACE(i);
                const Output& output = *std::find_if(tx->GetOutputs().begin(), tx->GetOutputs().end(),
                                                     [&](const Output& out) { return out.GetOutputID() == created[i].output_id; });
                mw::Coin rewound = created[i];
                mw::Coin completed = created[i];
                const bool by_rewind = chain->RewindOutput(output, rewound);
                // Both start from equal copies of the created coin. Comparing their serialized
                // forms also covers the foreign output, where neither call may leave the two
                // copies different.
                EXPECT_EQ(chain->CompleteOwnCoin(completed, secrets[i]), by_rewind);
                EXPECT_EQ(completed.Serialized(), rewound.Serialized());
                mine += by_rewind;
            }
            // Change, index 2 and the custom address are ours and the foreign one is not. The
            // count is the same with or without the stored key and for the watch-only keychain,
            // because recognition rests on the scan secret.
            EXPECT_EQ(mine, 3);
        }
    }
}

// CreateOutputs takes an optional callable that it runs while the outputs are being made. The
// callable has run by the time the call returns, and an exception from it reaches the caller with
// its type intact.
TEST_F(TxBuilderTest, WorkMeanwhileRunsBesideTheOutputsAndItsErrorWaitsForThem)
{
    const std::vector<mw::Recipient> recipients{Change(100), Foreign(200), Foreign(300)};
    bool ran = false;
    const TxBuilder::BuiltOutputs built = TxBuilder::CreateOutputs(recipients, [&] { ran = true; });
    EXPECT_TRUE(ran);
    ASSERT_EQ(built.outputs.size(), recipients.size());
    // Coins come back in the order of the recipients, whichever thread made them.
    for (size_t i = 0; i < recipients.size(); ++i) EXPECT_EQ(built.coins[i].address, recipients[i].address);

    // The error comes out once every output is made: no helper is left running.
    EXPECT_THROW(TxBuilder::CreateOutputs(recipients, [] { throw std::runtime_error("meanwhile"); }), std::runtime_error);
}

// The output helpers are shared by payments made at once: each payment gets
// its own outputs back, whole, whether or not a helper took part, and an
// error of one payment's outputs or its other work stays with that payment.
TEST_F(TxBuilderTest, PaymentsMadeAtOnceShareTheOutputHelpers)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 3;
    // Its default-constructed keys cannot be used to make an output, so a payment that includes it
    // has to throw.
    const mw::Recipient unusable{1, StealthAddress(PublicKey(), PublicKey())};
    // The payer threads just count mistakes; the main thread reports the sum once all of them are
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> payers;
    for (int t = 0; t < THREADS; ++t) {
        payers.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Amounts of this thread and round alone, so that outputs mixed up between payments show.
                const CAmount base = 1000 * (t + 1) + 100 * round;
                // Thread 1 in round 2 has base 2200 and pays 2201, 2202 and 2203. Thread 0 stops
                // at 1203 and thread 2 starts at 3001, so no two payments share an amount.
                std::vector<mw::Recipient> recipients{Change(base + 1), Foreign(base + 2), Foreign(base + 3)};
                try {
                    // Over three rounds each thread goes through all three kinds of payment,
                    // starting at a different one. The four threads therefore mix successes, bad
                    // recipients and failing work, with four payments of each kind.
                    switch ((t + round) % 3) {
                    case 0: {
                        const TxBuilder::BuiltOutputs built = TxBuilder::CreateOutputs(recipients);
                        bool ok = built.outputs.size() == recipients.size() && built.coins.size() == recipients.size();
                        // ok starts as the size comparison and is tested before each index, so a
                        // short result is counted as wrong instead of being read past its end.
                        for (size_t i = 0; ok && i < recipients.size(); ++i) {
                            ok = built.coins[i].amount == recipients[i].amount &&
                                 built.coins[i].address == recipients[i].address &&
                                 built.coins[i].output_id == built.outputs[i].GetOutputID();
                        }
                        if (!ok) ++wrong;
                        break;
                    }
                    case 1:
                        // Placed second, so that usable recipients stand both before and after the
                        // one that fails.
                        recipients.insert(recipients.begin() + 1, unusable);
                        (void)TxBuilder::CreateOutputs(recipients);
                        ++wrong; // the unusable recipient must fail the payment
                        break;
                    case 2:
                        (void)TxBuilder::CreateOutputs(recipients, [] { throw std::invalid_argument("meanwhile"); });
                        ++wrong;
                        break;
                    }
                } catch (const std::invalid_argument&) {
                    // This handler must come before the std::exception one, which would otherwise
                    // catch invalid_argument too. That type is expected from kind 2 alone, so
                    // seeing it in another kind means an error crossed from one payment to
                    // another.
                    if ((t + round) % 3 != 2) ++wrong;
                } catch (const std::exception&) {
                    // Any other exception belongs to kind 1, the payment with the unusable
                    // recipient.
                    if ((t + round) % 3 != 1) ++wrong;
                }
            }
        });
    }
    // Joined before the count is read and before the locals captured by reference go away;
    // destroying a joinable std::thread would end the process.
    for (std::thread& payer : payers) payer.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The ids of this process's threads alive now.
std::set<std::string> Threads()
{
    std::set<std::string> ids;
    // Linux lists one directory per thread of the process here, named by its thread id.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(task.path().filename().string());
    return ids;
}

// The threads that make a payment's outputs outlive it: while a later payment
// makes its outputs, no thread runs that was not there after the first.
TEST_F(TxBuilderTest, LaterPaymentsStartNoThreads)
{
    const std::vector<mw::Recipient> recipients{Change(100), Foreign(200)};
    (void)TxBuilder::CreateOutputs(recipients, [] {});
    // Taken after the first payment, so helpers started by that payment belong to the baseline.
    const std::set<std::string> after_first = Threads();
    for (int payment = 0; payment < 3; ++payment) {
        std::set<std::string> during;
        (void)TxBuilder::CreateOutputs(recipients, [&] { during = Threads(); });
        // The check goes one way: a thread that has ended since the baseline is fine, a new one is
        // not.
        for (const std::string& id : during) EXPECT_EQ(after_first.count(id), 1u) << "thread " << id << " started by a later payment";
    }
}

// Coin values plus peg-in must equal recipients plus peg-outs plus fee. Each row meets that with a
// different set of parts, including no inputs, no outputs and no fee.
TEST_F(TxBuilderTest, BalancedShapesPassTheTransactionChecks)
{
    struct Case {
        std::string name;
        std::vector<CAmount> coin_values;
        std::vector<mw::Recipient> recipients;
        std::vector<PegOutCoin> pegouts;
        std::optional<CAmount> pegin;
        CAmount fee;
    };
    // For "peg-in plus inputs", 1000 + 9000 comes in and 700 + 9000 + 300 goes out, 10000 on both
    // sides. For "peg-outs only", 7000 = 4000 + 2000 + 1000.
    const std::vector<Case> cases{
        {"fee only", {4000}, {}, {}, std::nullopt, 4000},
        {"peg-in without inputs", {}, {Change(9000)}, {}, 9500, 500},
        {"peg-in plus inputs", {1000}, {Foreign(700), Change(9000)}, {}, 9000, 300},
        {"peg-outs only", {7000}, {}, {PegOutCoin(4000, Script(0x51)), PegOutCoin(2000, Script(0x52))}, std::nullopt, 1000},
        {"zero fee", {1000}, {Foreign(1000)}, {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<mw::Coin> coins;
        for (CAmount value : c.coin_values) coins.push_back(OwnCoin(value));
        // The sentinel must be gone after a successful build, even in the rows without recipients,
        // where created has to end up empty.
        std::vector<mw::Coin> created = Sentinel();
        const mw::Transaction::CPtr tx = TxBuilder::BuildTx(coins, c.recipients, c.pegouts, c.pegin, c.fee, created);
        EXPECT_NO_THROW(CheckMwebTransaction(*tx));
        EXPECT_EQ(tx->GetInputs().size(), coins.size());
        EXPECT_EQ(tx->GetOutputs().size(), c.recipients.size());
        EXPECT_EQ(created.size(), c.recipients.size());
        ASSERT_EQ(tx->GetKernels().size(), 1u);
        const Kernel& kernel = tx->GetKernels()[0];
        EXPECT_EQ(kernel.GetFee(), c.fee);
        // Compares optionals, so a row without a peg-in needs a kernel without one, not a kernel
        // with a peg-in of zero.
        EXPECT_EQ(kernel.GetPegIn(), c.pegin);
        EXPECT_EQ(kernel.GetPegOuts(), c.pegouts);
    }
}

// The count is 24 or twice the processors plus one, whichever is larger: 8 processors give 24, 16
// give 33. Should the processor count be unknown and reported as 0, it is still 24.
TEST_F(TxBuilderTest, ManyOutputsMadeAtOnceKeepTheirRecipients)
{
    // More outputs than processors, so that threads share them out; each coin
    // must still belong to its own recipient and its own output.
    const size_t count = std::max<size_t>(24, 2 * std::thread::hardware_concurrency() + 1);
    std::vector<mw::Recipient> recipients;
    CAmount total = 0;
    for (size_t i = 0; i < count; ++i) {
        // Each amount is unique and neighbours have different addresses, so swapping any two
        // results changes at least the amount.
        recipients.push_back(i % 2 ? Foreign(1000 + CAmount(i)) : Change(1000 + CAmount(i)));
        total += 1000 + CAmount(i);
    }
    // With 24 outputs the amounts add up to 24000 + 276 = 24276, so the coin is worth 24976
    // including the fee.
    const std::vector<mw::Coin> coins{OwnCoin(total + 700)};
    std::vector<mw::Coin> created;
    const mw::Transaction::CPtr tx = TxBuilder::BuildTx(coins, recipients, {}, std::nullopt, 700, created);
    EXPECT_NO_THROW(CheckMwebTransaction(*tx));
    ASSERT_EQ(created.size(), count);
    ASSERT_EQ(tx->GetOutputs().size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(created[i].amount, recipients[i].amount) << i;
        EXPECT_EQ(created[i].address, recipients[i].address) << i;
        const auto& outputs = tx->GetOutputs();
        EXPECT_TRUE(std::any_of(outputs.begin(), outputs.end(),
                                [&](const Output& o) { return o.GetOutputID() == created[i].output_id; }))
            << i;
    }
}

// A refused build must have no effects: no random draw and no change to the caller's coin vector.
// The coins are made up front because making them draws randomness itself.
TEST_F(TxBuilderTest, RefusesBeforeDrawingAnyRandomness)
{
    const std::vector<mw::Coin> coins{OwnCoin(5000)};
    // Rewound by the watch-only keychain, so the coin is recognised and has a blind but cannot
    // sign.
    mw::Coin no_spend_key = OwnCoin(3000, &watch_only);
    ASSERT_FALSE(no_spend_key.spend_key);
    mw::Coin no_blind = OwnCoin(3000);
    no_blind.blind.reset();

    struct Case {
        std::string name;
        std::vector<mw::Coin> coins;
        std::vector<mw::Recipient> recipients;
        std::vector<PegOutCoin> pegouts;
        std::optional<CAmount> pegin;
        CAmount fee;
        std::string error;
    };
    const std::string mismatch = "BuildTx: Total amount mismatch";
    const std::string unspendable = "CreateInputs: coin cannot be spent";
    // The mismatch rows are off by exactly one: 4000 + 999 and 4000 + 1001 against 5000, for
    // example. The unspendable rows balance (5000 + 3000 = 7000 + 1000), as does the negative fee
    // (5001 - 1 = 5000), so the sum check cannot be what stops them. The last row does not
    // balance, yet the range error is expected, so ranges have to be checked before the totals.
    const std::vector<Case> cases{
        {"fee one short", coins, {Foreign(4000)}, {}, std::nullopt, 999, mismatch},
        {"fee one over", coins, {Foreign(4000)}, {}, std::nullopt, 1001, mismatch},
        {"recipients one over", coins, {Foreign(4001)}, {}, std::nullopt, 1000, mismatch},
        {"peg-in one short", {}, {Change(4000)}, {}, 4999, 1000, mismatch},
        {"peg-out one over", coins, {}, {PegOutCoin(4001, Script(0x51))}, std::nullopt, 1000, mismatch},
        {"coin without spend key", {coins[0], no_spend_key}, {Foreign(7000)}, {}, std::nullopt, 1000, unspendable},
        {"coin without blind", {no_blind}, {Foreign(2000)}, {}, std::nullopt, 1000, unspendable},
        {"negative fee", coins, {Foreign(5001)}, {}, std::nullopt, -1, "BuildTx: value out of range"},
        {"recipient above the money range", coins, {Foreign(MAX_MONEY + 1)}, {}, std::nullopt, 0, "BuildTx: value out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<mw::Coin> created = Sentinel();
        // Read again for each row, so earlier draws do not count against it.
        const uint64_t draws_before = g_strong_draws.load();
        try {
            TxBuilder::BuildTx(c.coins, c.recipients, c.pegouts, c.pegin, c.fee, created);
            ADD_FAILURE() << "built";
        } catch (const InsufficientFundsException& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
            EXPECT_EQ(e.GetType(), "InsufficientFundsException");
        }
        // Equal counts mean the refusal came before any key, blind or nonce was drawn.
        EXPECT_EQ(g_strong_draws.load(), draws_before);
        EXPECT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].amount, 1);
    }
}

// Building twice from the same coins and recipients must share no random part. Repeated offsets,
// excesses or sender keys would link the two transactions.
TEST_F(TxBuilderTest, EveryBuildIsFresh)
{
    const std::vector<mw::Coin> coins{OwnCoin(5000)};
    const std::vector<mw::Recipient> recipients{Foreign(3000), Change(1000)};
    std::vector<mw::Coin> first_coins, second_coins;
    const uint64_t draws_before = g_strong_draws.load();
    const mw::Transaction::CPtr first = TxBuilder::BuildTx(coins, recipients, {}, std::nullopt, 1000, first_coins);
    // Also shows that the counting wrapper is in effect; without this, the unchanged counts
    // expected of refused builds would prove nothing.
    EXPECT_GT(g_strong_draws.load(), draws_before);
    const mw::Transaction::CPtr second = TxBuilder::BuildTx(coins, recipients, {}, std::nullopt, 1000, second_coins);

    EXPECT_NE(first->GetKernelOffset(), second->GetKernelOffset());
    EXPECT_NE(first->GetStealthOffset(), second->GetStealthOffset());
    EXPECT_NE(first->GetKernels()[0].GetExcess(), second->GetKernels()[0].GetExcess());
    EXPECT_NE(first->GetKernels()[0].GetStealthExcess(), second->GetKernels()[0].GetStealthExcess());
    EXPECT_NE(first->GetInputs()[0].GetInputPubKey(), second->GetInputs()[0].GetInputPubKey());
    for (size_t i = 0; i < recipients.size(); ++i) {
        EXPECT_NE(first_coins[i].output_id, second_coins[i].output_id);
        EXPECT_NE(first_coins[i].sender_key, second_coins[i].sender_key);
        EXPECT_NE(first_coins[i].blind, second_coins[i].blind);
    }
}

// Calls the two halves of BuildTx on their own and recomputes their totals from public data, since
// the kernel and the offsets are balanced against these sums.
TEST_F(TxBuilderTest, PartsSumToTheirTotals)
{
    const std::vector<mw::Coin> coins{OwnCoin(5000), OwnCoin(1000)};
    const TxBuilder::BuiltInputs inputs = TxBuilder::CreateInputs(coins);
    ASSERT_EQ(inputs.inputs.size(), 2u);
    std::vector<BlindingFactor> switched;
    // Inputs commit with switched blinds, so each coin's raw blind is switched for its amount
    // before summing. The empty second list means nothing is subtracted.
    for (const mw::Coin& coin : coins) switched.push_back(PedersenOps::BlindSwitch(*coin.blind, coin.amount));
    EXPECT_EQ(inputs.total_blind.ToBlindingFactor(), PedersenOps::SumBlindingFactors(switched, {}));
    // total_key*G = sum(Ki) - sum(Ko) over the inputs.
    std::vector<PublicKey> input_keys, output_keys;
    for (const Input& input : inputs.inputs) {
        input_keys.push_back(*input.GetInputPubKey());
        output_keys.push_back(input.GetOutputPubKey());
    }
    // Add sums the first list and subtracts the second, which gives the public side of the
    // equation above.
    EXPECT_EQ(PublicKeyOps::Calculate(inputs.total_key.ToSecretKey()), PublicKeyOps::Add(input_keys, output_keys));

    const std::vector<mw::Recipient> recipients{Foreign(10), Change(20)};
    const TxBuilder::BuiltOutputs outputs = TxBuilder::CreateOutputs(recipients);
    ASSERT_EQ(outputs.outputs.size(), 2u);
    std::vector<PublicKey> sender_keys;
    std::vector<Commitment> commits;
    for (size_t i = 0; i < outputs.outputs.size(); ++i) {
        EXPECT_EQ(outputs.coins[i].output_id, outputs.outputs[i].GetOutputID());
        sender_keys.push_back(outputs.outputs[i].GetSenderPubKey());
        commits.push_back(outputs.outputs[i].GetCommitment());
    }
    EXPECT_EQ(PublicKeyOps::Calculate(outputs.total_key.ToSecretKey()), PublicKeyOps::Add(sender_keys));
    // sum(C) = total_blind*G + 30*H
    EXPECT_EQ(CommitPlain(outputs.total_blind.ToBlindingFactor(), 30), AddCommitments(commits));
}

} // namespace
