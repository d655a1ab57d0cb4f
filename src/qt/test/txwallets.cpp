#include <qt/test/txwallets.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <qt/clientmodel.h>
#include <qt/test/util.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/txassembler.h>

#include <stdexcept>
#include <vector>

namespace tx_test {

std::unique_ptr<interfaces::Wallet> CreateWallet(const std::string& name)
{
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    std::unique_ptr<interfaces::Wallet> wallet = qt_test::RegtestNode::Get().node().walletClient().createWalletFile(
        name, SecureString{}, 0, error, warnings);
    if (!wallet) throw std::runtime_error("wallet " + name + ": " + error.original);
    return wallet;
}

CTxDestination NewAddress(interfaces::Wallet& wallet, const std::string& label)
{
    CTxDestination dest;
    if (!wallet.requestNewDestination(OutputType::BECH32, label, dest)) throw std::runtime_error("no new address");
    return dest;
}

uint256 Pay(interfaces::Wallet& wallet, const CTxDestination& dest, CAmount amount)
{
    wallet::CoinSelectionControl control;
    control.fee_rate = CFeeRate(10000);
    control.override_fee_rate = true;
    control.signal_rbf = true;
    std::vector<wallet::CRecipient> recipients{{DestinationAddr(dest), amount, false}};
    int change_position = -1;
    CAmount fee = 0;
    bilingual_str error;
    CTransactionRef tx = wallet.assembleTransaction(recipients, control, true, change_position, fee, error);
    if (!tx) throw std::runtime_error("payment: " + error.original);
    std::string commit_error;
    if (!wallet.commitAssembledTransaction(tx, {}, {}, {}, commit_error)) throw std::runtime_error("payment: " + commit_error);
    return tx->GetHash();
}

uint256 MineTo(const CTxDestination& dest, int blocks)
{
    const UniValue hashes = qt_test::RegtestNode::Get().Generate(blocks, DestinationToString(dest));
    return uint256S(hashes[hashes.size() - 1].get_str());
}

namespace {
uint256 BestBlock()
{
    return uint256S(qt_test::RegtestNode::Get().Rpc("getbestblockhash", UniValue(UniValue::VARR)).get_str());
}
} // namespace

bool WaitForWallet(interfaces::Wallet& wallet)
{
    const uint256 best = BestBlock();
    return qt_test::WaitFor([&] {
        interfaces::WalletBalances balances;
        uint256 processed;
        return wallet.tryBalanceSummary(balances, processed) && processed == best;
    });
}

bool WaitForTip(const ClientModel& client)
{
    const uint256 best = BestBlock();
    return qt_test::WaitFor([&] { return client.cachedTipHash() == best; });
}

} // namespace tx_test
