#ifndef VORN_MW_WALLET_TXBUILDER_H
#define VORN_MW_WALLET_TXBUILDER_H

#include <amount.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/LockedSecret.h>

#include <functional>
#include <optional>
#include <vector>

namespace mw {

// One payment to a stealth address.
struct Recipient {
    CAmount amount{0};
    StealthAddress address;
};

} // namespace mw

// Turns a decided spend into a signed MWEB transaction: spends the given
// coins, pays the recipients, carries the peg-in amount, the peg-outs and
// the fee in one kernel and balances the whole with the two offsets.
class TxBuilder
{
public:
    struct BuiltInputs {
        mw::LockedSecret total_blind; // sum of the inputs' switched blinds
        mw::LockedSecret total_key;   // sum of the input keys minus the coins' spend keys
        std::vector<Input> inputs;
    };

    struct BuiltOutputs {
        mw::LockedSecret total_blind; // sum of the outputs' switched blinds
        mw::LockedSecret total_key;   // sum of the sender keys
        std::vector<Output> outputs;
        std::vector<mw::Coin> coins; // one per output, address_index INDEX_UNKNOWN
        std::vector<mw::Hash> shared_secrets; // one per output
    };

    // Throws InsufficientFundsException "Total amount mismatch" unless
    // recipients + peg-outs + fee == coins + peg-in, and
    // InsufficientFundsException "coin cannot be spent" (from CreateInputs)
    // for a coin without blind or spend key; both before any randomness is
    // drawn and with output_coins untouched. On success output_coins holds
    // the coins of the new outputs, in recipient order, and shared_secrets,
    // when given, the shared secret of each of those outputs.
    static mw::Transaction::CPtr BuildTx(const std::vector<mw::Coin>& input_coins,
                                         const std::vector<mw::Recipient>& recipients,
                                         const std::vector<PegOutCoin>& pegouts,
                                         const std::optional<CAmount>& pegin_amount,
                                         CAmount fee,
                                         std::vector<mw::Coin>& output_coins,
                                         std::vector<mw::Hash>* shared_secrets = nullptr);

    // Throws InsufficientFundsException "coin cannot be spent" for a coin without blind or spend key.
    static void CheckSpendable(const std::vector<mw::Coin>& input_coins);
    static BuiltInputs CreateInputs(const std::vector<mw::Coin>& input_coins);
    // meanwhile, when given, runs on this thread while the outputs are made on others; what it throws is
    // thrown once they are made.
    static BuiltOutputs CreateOutputs(const std::vector<mw::Recipient>& recipients,
                                      const std::function<void()>& meanwhile = {});
};

#endif // VORN_MW_WALLET_TXBUILDER_H
