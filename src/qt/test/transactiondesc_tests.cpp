// The long description of a history row, from wallet snapshots made up for
// each case: the status texts, the source and amount sections of a payment
// to oneself, a receipt, immature coins and peg-outs, the debug section,
// escaping, and the merchant name of a stored payment request.
#include <amount.h>
#include <outputtype.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <mw/models/tx/TransactionChecks.h>
#include <policy/policy.h>
#include <psbt.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/test/transactiondesc_golden.h>
#include <qt/test/txwallets.h>
#include <qt/test/util.h>
#include <qt/transactiondesc.h>
#include <test/util/forwarding_node.h>
#include <wallet/coincontrol.h>
#include <wallet/reservedestination.h>
#include <wallet/txassembler.h>
#include <wallet/txrecord.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using interfaces::Handler;
using interfaces::WalletAddress;
using interfaces::WalletBalances;
using interfaces::WalletOrderForm;
using interfaces::WalletTx;
using interfaces::WalletTxOut;
using interfaces::WalletTxRow;
using interfaces::WalletTxStatus;
using interfaces::WalletValueMap;

// Lets the cases write ownership as plain bits. In the expected texts 0 is a foreign item, 1 a
// watch-only one and 2 one of the wallet's own, and the cast keeps the tables below free of enum
// names.
wallet::isminetype Own(unsigned int bits) { return static_cast<wallet::isminetype>(bits); }

/** A wallet that answers nothing. */
class NullWallet : public interfaces::Wallet
{
public:
    // Each answer here is a value-initialised one: false, zero, an empty container or string, or a
    // null pointer. For an enum result it is the enumerator with value zero, which need not mean
    // failure. Reference and pointer arguments are left as the caller set them, so a caller that
    // ignores the result reads its own initial values.
    bool encryptWithPassphrase(const SecureString& /* passphrase */) override { return {}; }
    bool hasEncryptionKeys() override { return {}; }
    bool relock() override { return {}; }
    bool unlockWithPassphrase(const SecureString& /* passphrase */) override { return {}; }
    bool isCurrentlyLocked() override { return {}; }
    bool replacePassphrase(const SecureString& /* old_passphrase */, const SecureString& /* new_passphrase */) override { return {}; }
    void requestRescanAbort() override {}
    bool backupToFile(const std::string& /* path */) override { return {}; }
    std::string walletName() override { return {}; }
    bool requestNewDestination(OutputType /* type */, const std::string& /* label */, CTxDestination& /* dest */) override { return {}; }
    std::shared_ptr<ReserveDestination> reserveBech32Destination(CTxDestination& /* dest */) override { return {}; }
    bool lookupPublicKey(const CScript& /* script */, const CKeyID& /* key_id */, CPubKey& /* pub_key */) override { return {}; }
    SigningResult signTextMessage(const std::string& /* message */, const PKHash& /* pkhash */, std::string& /* signature */) override { return {}; }
    bool isSpendableDestination(const CTxDestination& /* dest */) override { return {}; }
    bool hasWatchOnlyScripts() override { return {}; }
    bool storeAddressBookEntry(const CTxDestination& /* dest */, const std::string& /* label */, const std::string& /* purpose */) override { return {}; }
    bool eraseAddressBookEntry(const CTxDestination& /* dest */) override { return {}; }
    std::vector<WalletAddress> listAddressBook() override { return {}; }
    bool storeDestinationValue(const CTxDestination& /* dest */, const std::string& /* key */, const std::string& /* value */) override { return {}; }
    bool eraseDestinationValue(const CTxDestination& /* dest */, const std::string& /* key */) override { return {}; }
    std::vector<std::string> destinationValuesWithPrefix(const std::string& /* prefix */) override { return {}; }
    bool findMwebCoin(const mw::Hash& /* output_id */, mw::Coin& /* coin */) override { return {}; }
    void lockOutput(const OutputIndex& /* output */) override {}
    void unlockOutput(const OutputIndex& /* output */) override {}
    bool isOutputLocked(const OutputIndex& /* output */) override { return {}; }
    void listLockedOutputs(std::vector<OutputIndex>& /* outputs */) override {}
    // A null transaction comes back, and the change position, the fee and the error keep whatever
    // the caller put there.
    CTransactionRef assembleTransaction(const std::vector<wallet::CRecipient>& /* recipients */, const wallet::CoinSelectionControl& /* coin_control */, bool /* sign */, int& /* change_position */, CAmount& /* fee */, bilingual_str& /* error */) override { return {}; }
    bool commitAssembledTransaction(CTransactionRef /* tx */, WalletValueMap /* value_map */, WalletOrderForm /* order_form */, const std::vector<ReserveDestination*>& /* reservations */, std::string& /* error */) override { return {}; }
    bool canAbandonTransaction(const uint256& /* txid */) override { return {}; }
    bool abandonWalletTransaction(const uint256& /* txid */) override { return {}; }
    bool canBumpFee(const uint256& /* txid */) override { return {}; }
    bool buildFeeBump(const uint256& /* txid */, const wallet::CoinSelectionControl& /* coin_control */, std::vector<bilingual_str>& /* errors */, CAmount& /* old_fee */, CAmount& /* new_fee */, CMutableTransaction& /* mtx */) override { return {}; }
    bool signFeeBump(CMutableTransaction& /* mtx */) override { return {}; }
    bool commitFeeBumpTransaction(const uint256& /* txid */, CMutableTransaction&& /* mtx */, std::vector<bilingual_str>& /* errors */, uint256& /* bumped_txid */) override { return {}; }
    bool canRebroadcast(const uint256& /* txid */) override { return {}; }
    bool rebroadcastTransaction(const uint256& /* txid */) override { return {}; }
    CTransactionRef transactionById(const uint256& /* txid */) override { return {}; }
    std::vector<wallet::WalletTxRecord> recordsOfTransaction(const uint256& /* txid */) override { return {}; }
    std::vector<wallet::WalletTxRecord> allTransactionRecords() override { return {}; }
    std::vector<WalletTxRow> allTransactionRows(size_t /* batch */) override { return {}; }
    std::vector<WalletTxRow> transactionRows(const uint256& /* txid */) override { return {}; }
    bool refreshRowStatus(WalletTxRow& /* row */, const uint256& /* block_hash */) override { return {}; }
    bool refreshRowStatuses(const std::vector<WalletTxRow*>& /* rows */, int& /* height */) override { return {}; }
    TransactionError completePartialTransaction(int /* sighash_type */, bool /* sign */, bool /* bip32derivs */, PartiallySignedTransaction& /* psbt */, bool& /* complete */, int* /* n_signed */) override { return {}; }
    WalletBalances balanceSummary() override { return {}; }
    bool tryBalanceSummary(WalletBalances& /* balances */, uint256& /* block_hash */) override { return {}; }
    CAmount trustedBalance() override { return {}; }
    CAmount spendableBalance(const wallet::CoinSelectionControl& /* coin_control */) override { return {}; }
    bool isChangeOutput(const CTxOutput& /* output */) override { return {}; }
    CoinsList coinsByDestination() override { return {}; }
    std::vector<WalletTxOut> outputRows(const std::vector<OutputIndex>& /* outputs */) override { return {}; }
    CAmount requiredFee(unsigned int /* tx_bytes */, uint64_t /* mweb_weight */) override { return {}; }
    CAmount minimumFee(unsigned int /* tx_bytes */, uint64_t /* mweb_weight */, const wallet::CoinSelectionControl& /* coin_control */, int* /* returned_target */, FeeReason* /* reason */) override { return {}; }
    unsigned int confirmationTarget() override { return {}; }
    bool allManagersHD() override { return {}; }
    bool canProvideAddresses() override { return {}; }
    bool hasPrivateKeysDisabled() override { return {}; }
    OutputType defaultOutputType() override { return {}; }
    CAmount maximumTxFee() override { return {}; }
    bool unloadFromList() override { return {}; }
    bool usesLegacyKeys() override { return {}; }
    bool mwebAddressIndexOne(StealthAddress& /* address */) override { return {}; }
    // The handler functions return null and drop the callback, so a test on this wallet receives
    // no notifications. A change to the snapshot becomes visible at the next query.
    std::unique_ptr<Handler> handleUnloading(UnloadFn /* fn */) override { return {}; }
    std::unique_ptr<Handler> handleProgress(ProgressFn /* fn */) override { return {}; }
    std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn /* fn */) override { return {}; }
    std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn /* fn */) override { return {}; }
    std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn /* fn */) override { return {}; }
    std::unique_ptr<Handler> handleWatchOnlyStateChanged(WatchOnlyChangedFn /* fn */) override { return {}; }
    std::unique_ptr<Handler> handleAddressSupplyChanged(AddressSupplyChangedFn /* fn */) override { return {}; }
    // There is no wallet behind the interface, so code that goes past it to the wallet object gets
    // a null pointer.
    wallet::CWallet* walletObject() override { return {}; }
};

/** Hands out one snapshot and answers the per-item queries from tables. */
class SnapshotWallet : public NullWallet
{
public:
    // An empty transaction pointer in here stands for a wallet that does not know the transaction.
    // That is the state of a freshly constructed snapshot.
    WalletTx details;
    // Handed out as it stands. Nothing checks it against the transaction, so a case can combine
    // any depth, finality and maturity.
    WalletTxStatus status;
    WalletOrderForm order_form;
    bool in_mempool{false};
    // Height reported along with the snapshot. With a lock time it gives the number of blocks a
    // transaction stays open: 120 against 100 leaves 20.
    int block_count{0};
    // Label and ownership bits for each known destination. An entry with an empty label still
    // counts as found, which differs from having no entry.
    std::map<CTxDestination, std::pair<std::string, unsigned int>> book;
    //! Ownership, debit and credit of the inputs and outputs, by their index.
    std::map<OutputIndex, unsigned int> ownership;
    // One amount per index serves as debit, credit and plain amount alike. Inputs are keyed by the
    // output they spend, outputs by their own position, so the two kinds share the table without
    // clashing.
    std::map<OutputIndex, CAmount> values;
    // Returned for any row. It appears in the document as the transaction dump of the debug
    // section.
    std::string text;

    // The transaction id is ignored: the one snapshot answers for any hash. That is why the row's
    // made-up hash need not match the transaction that the fixture builds.
    WalletTx transactionDetails(const uint256&, WalletTxStatus& status_out, WalletOrderForm& order_form_out,
                                bool& in_mempool_out, int& block_count_out) override
    {
        // Leaves before any out parameter is written, so for an unknown transaction the caller
        // keeps its own status, order form and counts and gets an empty WalletTx.
        if (!details.transaction) return {};
        status_out = status;
        order_form_out = order_form;
        in_mempool_out = in_mempool;
        block_count_out = block_count;
        return details;
    }
    // Label and ownership are optional and written on a hit only. The last argument is never
    // written, and a miss leaves everything untouched.
    bool findAddressBookEntry(const CTxDestination& dest, std::string* label, wallet::isminetype* own, std::string*) override
    {
        const auto it = book.find(dest);
        if (it == book.end()) return false;
        if (label) *label = it->second.first;
        if (own) *own = Own(it->second.second);
        return true;
    }
    // Looks up with find, because operator[] would insert an entry and could not be used in a
    // const method. An index without an entry counts as foreign.
    unsigned int OwnershipOf(const OutputIndex& index) const
    {
        const auto it = ownership.find(index);
        return it == ownership.end() ? 0 : it->second;
    }
    CAmount ValueOf(const OutputIndex& index) const
    {
        const auto it = values.find(index);
        return it == values.end() ? 0 : it->second;
    }
    wallet::isminetype inputOwnership(const CTxInput& input) override { return Own(OwnershipOf(input.GetIndex())); }
    wallet::isminetype outputOwnership(const CTxOutput& output) override { return Own(OwnershipOf(output.GetIndex())); }
    // The ownership filter is ignored: any nonzero bit makes the whole value count. An input worth
    // 4 coins gives 4 with ownership 1 or 2, and 0 when it has no entry, even if its value is
    // recorded.
    CAmount inputDebit(const CTxInput& input, wallet::isminetype) override
    {
        return OwnershipOf(input.GetIndex()) ? ValueOf(input.GetIndex()) : 0;
    }
    CAmount outputCredit(const CTxOutput& output, wallet::isminetype) override
    {
        return OwnershipOf(output.GetIndex()) ? ValueOf(output.GetIndex()) : 0;
    }
    // Unlike the credit, the amount does not depend on ownership, so a foreign output still
    // reports what it is worth.
    CAmount outputAmount(const CTxOutput& output) override { return ValueOf(output.GetIndex()); }
    // An MWEB output is answered with false before its script is asked for. The order of the two
    // operands matters, since the destination is taken from a transparent script.
    bool outputDestination(const CTxOutput& output, CTxDestination& dest) override
    {
        return !output.IsMWEB() && DestinationFromScript(output.GetScriptPubKey(), dest);
    }
    std::string rowText(const WalletTxRow&) override { return text; }
};

/** The node with its log categories set by the case. */
class LogNode : public ForwardingNode
{
public:
    using ForwardingNode::ForwardingNode;
    uint32_t categories{0};
    // Zero keeps the debug section out of the document and a nonzero value brings it in. The other
    // node calls go to the node given to the constructor.
    uint32_t enabledLogCategories() override { return categories; }
};

// A destination made of twenty equal bytes. The same fill byte gives the same address on every
// run, so cases can name an address by a small number and the golden documents stay stable.
CTxDestination Key(unsigned char fill) { return WitnessV0KeyHash(uint160(std::vector<unsigned char>(20, fill))); }
std::string Addr(unsigned char fill) { return DestinationToString(Key(fill)); }

// Expected amounts go through the same formatter as the document, so these cases check which
// amount is shown and where, not how it is spelled. Net amount lines call the formatter directly
// because they pass one more argument.
QString A(CAmount amount) { return MarluneUnits::formatAmountHtml(MarluneUnits::WholeCoin, amount); }
// Neither part is escaped here. A case about escaping must pass the value in its escaped form,
// otherwise the comparison would not show whether the document escaped it.
QString L(const QString& label, const QString& value) { return "<b>" + label + ":</b> " + value + "<br>"; }

// The members are public because the golden cases are lambdas that reach them through a QtTxDesc
// reference. The test body is a derived class, and protected members would not be accessible to it
// through a reference to the base.
class QtTxDesc : public ::testing::Test
{
public:
    void SetUp() override
    {
        m_node = std::make_unique<LogNode>(qt_test::RegtestNode::Get().node());
        // A fixed hash, 63 zeros and a one, unrelated to the transaction of the case. It is the id
        // the document prints, so Tail() reads it from the row and not from the transaction.
        m_rec.hash = uint256S(std::string(63, '0') + "1");
        m_rec.index_text = "1";
    }

    //! A transparent transaction spending the inputs (by fill byte) into outputs to the keys (by fill byte).
    void MakeTransaction(const std::vector<std::pair<unsigned char, CAmount>>& inputs,
                         const std::vector<std::tuple<unsigned char, CAmount, unsigned int>>& outputs)
    {
        // Works on a fresh snapshot: the lists below are appended to, so a second call on the same
        // wallet would mix two transactions. A test that builds another one assigns a new
        // SnapshotWallet first.
        CMutableTransaction mtx;
        // The spent hash repeats one hex digit from a to f: fill 1 gives all b, fill 2 all c. The
        // modulo keeps the character a valid hex digit. Fills 1 and 7 share a hash, but the fill
        // is also the output number, so their outpoints still differ.
        for (const auto& [fill, value] : inputs) mtx.vin.emplace_back(COutPoint(uint256S(std::string(64, 'a' + fill % 6)), fill));
        for (const auto& [fill, value, own] : outputs) mtx.vout.emplace_back(value, ScriptForDestination(Key(fill)));
        // From here the transaction is immutable and its hash is settled. The outpoints of the
        // outputs below depend on that hash, so they cannot be made earlier.
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        WalletTx& d = m_wallet.details;
        d.transaction = tx;
        // Inputs get a value but no ownership. The case adds that through OwnInputs() or by hand,
        // and until then the per-item queries treat them as foreign.
        for (size_t i = 0; i < inputs.size(); ++i) {
            d.inputs.emplace_back(tx->vin[i]);
            m_wallet.values[tx->vin[i].prevout] = inputs[i].second;
        }
        // Every output is recorded twice: in the lists of the snapshot, where row i and ownership
        // i belong together, and in the tables that answer the per-item queries. Both must tell
        // the same story, as a description may draw on either.
        for (size_t i = 0; i < outputs.size(); ++i) {
            WalletTxOut out;
            out.output = CTxOutput(COutPoint(tx->GetHash(), i), tx->vout[i]);
            out.address = DestinationAddr(Key(std::get<0>(outputs[i])));
            out.amount = std::get<1>(outputs[i]);
            d.outputs.push_back(out);
            d.output_ownership.push_back(Own(std::get<2>(outputs[i])));
            m_wallet.ownership[out.output.GetIndex()] = std::get<2>(outputs[i]);
            m_wallet.values[out.output.GetIndex()] = out.amount;
        }
        // The default is a settled transaction with 6 confirmations. A case that wants another
        // status has to set it after this call, or it is overwritten here.
        m_wallet.status.final = true;
        m_wallet.status.depth = 6;
    }
    // Gives all inputs the same ownership, in the snapshot's list and in the query table. It must
    // follow the creation of the inputs, and run once: on an empty list it does nothing, and a
    // second call would append a second set of entries.
    void OwnInputs(unsigned int own)
    {
        for (const CTxInput& input : m_wallet.details.inputs) {
            m_wallet.details.input_ownership.push_back(Own(own));
            m_wallet.ownership[input.GetIndex()] = own;
        }
    }

    // Passes the members as they are at the moment of the call, so a test may change the node, the
    // snapshot or the row and describe again.
    QString Describe() { return TransactionDesc::describeHtml(*m_node, m_wallet, m_rec, MarluneUnits::WholeCoin); }

    //! The part of the document after the date line and before the transaction id line.
    QString Middle(const QString& html)
    {
        // The marker is found even when the date is empty, because the label and its space are
        // written anyway.
        const int from = html.indexOf("<b>Date:</b> ");
        const int to = html.indexOf("<b>Transaction ID:</b>");
        EXPECT_GE(from, 0);
        EXPECT_GT(to, from);
        // The first line break after the date marker ends the date line, and the 4 skips the
        // characters of that break. The result therefore begins with the first line after the
        // date, whatever the date text is.
        const int start = html.indexOf("<br>", from) + 4;
        return html.mid(start, to - start);
    }

    // The lines from the transaction id to the component index, with sizes taken from the actual
    // transaction. There is no MWEB weight line in it, so it fits transactions without an MWEB
    // part.
    QString Tail()
    {
        const CTransaction& tx = *m_wallet.details.transaction;
        return L("Transaction ID", QString::fromStdString(m_rec.hash.ToText())) +
               "<b>Transaction total size:</b> " + QString::number(tx.SerializedSize()) + " bytes<br>" +
               "<b>Transaction virtual size:</b> " + QString::number(VirtualTxSize(tx, 0)) + " bytes<br>" +
               L("Component index", QString::fromStdString(m_rec.index_text));
    }

    std::unique_ptr<LogNode> m_node;
    SnapshotWallet m_wallet;
    WalletTxRow m_rec;
};

TEST_F(QtTxDesc, StatusTexts)
{
    struct Case {
        bool final;
        uint32_t lock_time;
        int depth;
        bool in_mempool;
        bool abandoned;
        QString text;
    };
    // The block count passed below is 499999990. Lock time 499999999 is still a height, one below
    // the threshold of 500000000, and leaves 9 blocks; the threshold itself is read as a Unix
    // time. For final transactions the depth decides: negative means conflicted, 1 and 5 are still
    // unconfirmed, and 6 is the first to count as confirmed.
    const Case cases[] = {
        {false, 499999999, 0, true, false, "Open for 9 more block(s)"},
        {false, 500000000, 0, true, false, "Open until " + GUIUtil::timestampText(500000000)},
        {true, 0, -2, false, false, "conflicted with a transaction with 2 confirmations"},
        {true, 0, 0, true, false, "0/unconfirmed, in memory pool"},
        {true, 0, 0, false, true, "0/unconfirmed, not in memory pool, abandoned"},
        {true, 0, 1, false, false, "1/unconfirmed"},
        {true, 0, 5, false, false, "5/unconfirmed"},
        {true, 0, 6, false, false, "6 confirmations"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        WalletTxStatus status;
        status.final = c.final;
        status.lock_time = c.lock_time;
        status.depth = c.depth;
        status.abandoned = c.abandoned;
        // The transaction is an empty WalletTx, which shows that these texts come from the status,
        // the mempool flag and the block count alone.
        EXPECT_EQ(TransactionDesc::statusText(WalletTx{}, status, c.in_mempool, 499999990), c.text);
    }
}

TEST_F(QtTxDesc, PaymentToOneselfIsTheWholeDocument)
{
    // Both outputs are the wallet's: 6 coins paid and 3.99 of change. With the fee of 0.01 they
    // add up to the input of 10.
    MakeTransaction({{1, 10 * COIN}}, {{2, 6 * COIN, 2}, {3, 3 * COIN + 99000000, 2}});
    OwnInputs(2);
    WalletTx& d = m_wallet.details;
    d.credit = 9 * COIN + 99000000;
    d.debit = 10 * COIN;
    d.change = 3 * COIN + 99000000;
    d.fee = 1000000;
    d.time = 1700000000;

    // The totals leave out the change: the debit is 10 - 3.99 - 0.01 = 6 and the credit 9.99 -
    // 3.99 = 6. The net amount is credit minus debit, 9.99 - 10 = -0.01, which is just the fee.
    const QString expected = "<html><font face='verdana, arial, helvetica, sans-serif'>" + L("Status", "6 confirmations") +
                             L("Date", GUIUtil::timestampText(1700000000)) + L("Credit", A(d.credit)) +
                             L("Change", A(d.change)) + L("Total debit", A(-6 * COIN)) + L("Total credit", A(6 * COIN)) +
                             L("Transaction fee", A(-1000000)) +
                             L("Net amount", MarluneUnits::formatAmountHtml(MarluneUnits::WholeCoin, -1000000, true)) + Tail() +
                             "</font></html>";
    // Compares the whole document, so an additional line, a missing one or a changed order fails,
    // which a search for single lines would not notice.
    EXPECT_EQ(Describe(), expected);
}

TEST_F(QtTxDesc, ReceiptFromAnUnknownSenderWithEscapedTexts)
{
    MakeTransaction({{1, 5 * COIN}}, {{4, 2 * COIN, 2}});
    // The row's address selects the "To" line of a receipt. It must be the key of the output and
    // of the address book entry below, or the label and the ownership note would not belong
    // together.
    m_rec.address = Addr(4);
    m_wallet.book[Key(4)] = {"Pay <&> me", 2};
    WalletTx& d = m_wallet.details;
    // One entry for the one input. As it is foreign and no sender is stored in the value map, the
    // document has to say "unknown".
    d.input_ownership.push_back(Own(0));
    d.credit = 2 * COIN;
    // Markup characters and a line break in one text: the angle brackets must come out escaped,
    // while the newline becomes a break tag followed by the newline itself.
    d.value_map = {{"message", "Thanks <b>\nsee you"}, {"comment", "a&b"}};
    // Two entries with the same key, so that neither may replace the other and their order can be
    // seen.
    m_wallet.order_form = {{"Message", "first"}, {"Message", "second <i>"}};
    // Set after MakeTransaction(), which would put the depth back to 6.
    m_wallet.status.depth = 0;
    m_wallet.in_mempool = true;

    const QString html = Describe();
    EXPECT_TRUE(html.contains(L("Status", "0/unconfirmed, in memory pool")));
    // No time was set. The date line stays, with an empty value.
    EXPECT_TRUE(html.contains(L("Date", "")));
    EXPECT_EQ(Middle(html), L("From", "unknown") + "<b>To:</b> " + QString::fromStdString(Addr(4)) +
                                " (own address, label: Pay &lt;&amp;&gt; me)<br>" + L("Credit", A(2 * COIN)) +
                                L("Net amount", MarluneUnits::formatAmountHtml(MarluneUnits::WholeCoin, 2 * COIN, true)) +
                                "<br><b>Message:</b><br>Thanks &lt;b&gt;<br>\nsee you<br>" +
                                "<br><b>Comment:</b><br>a&amp;b<br>");
    // The order form follows the component index, in stored order.
    EXPECT_TRUE(html.endsWith(Tail() + "<br><b>Message:</b><br>first<br><br><b>Message:</b><br>second &lt;i&gt;<br></font></html>"));
}

TEST_F(QtTxDesc, ImmatureCoinsInAndOutsideTheChain)
{
    for (const bool in_chain : {true, false}) {
        SCOPED_TRACE(in_chain);
        // A new snapshot for each round, since inputs, outputs and ownership entries would
        // otherwise pile up from the round before.
        m_wallet = SnapshotWallet{};
        // The input spends an ordinary made-up outpoint, so the transaction does not look like a
        // coinbase by itself. The flag set next is what makes it one for the description.
        MakeTransaction({{0, 0}}, {{5, 50 * COIN, 2}});
        m_wallet.details.coinbase = true;
        m_wallet.details.input_ownership.push_back(Own(0));
        // Together with the depth of 2 in the chain this makes 101, the number of blocks that the
        // explanatory text names.
        m_wallet.status.maturity_blocks_left = 99;
        m_wallet.status.in_active_chain = in_chain;
        m_wallet.status.depth = in_chain ? 2 : 0;

        const QString html = Describe();
        // The 50 coins come from the output's entry in the value table. The snapshot's own credit
        // is left unset, which is why the net amount below is zero while the credit line shows the
        // full sum.
        const QString credit = in_chain ? A(50 * COIN) + " (matures in 99 more block(s))" : QString("(not accepted)");
        EXPECT_EQ(Middle(html), L("Source", "Generated") + "<b>Credit:</b> " + credit + "<br>" +
                                    L("Net amount", MarluneUnits::formatAmountHtml(MarluneUnits::WholeCoin, 0, true)));
        // Both sentences are expected in either round: the explanation depends on the remaining
        // blocks, not on whether the block was accepted.
        EXPECT_TRUE(html.contains("<br>Generated coins must mature 101 blocks before they can be spent."));
        EXPECT_TRUE(html.contains("its state will change to \"not accepted\" and it won't be spendable."));
    }
}

TEST_F(QtTxDesc, PegOutsAreListedUnlessTheyReturnToTheWallet)
{
    MakeTransaction({{1, 10 * COIN}}, {{2, 5 * COIN, 2}});
    OwnInputs(2);
    WalletTx& d = m_wallet.details;
    // The peg-outs and their ownership are parallel lists, matched by position: 3 coins go to a
    // foreign key, 1 coin returns to the wallet.
    d.pegouts.emplace_back(3 * COIN, ScriptForDestination(Key(7)));
    d.pegouts.emplace_back(1 * COIN, ScriptForDestination(Key(8)));
    d.pegout_ownership = {Own(0), Own(2)};
    m_wallet.book[Key(7)] = {"Exchange", 0};
    // The sums balance: 10 in, 5 kept, 3 sent out, 1 returned and 1 as fee. The credit of 6 is the
    // 5 kept plus the 1 returned.
    d.debit = 10 * COIN;
    d.credit = 6 * COIN;
    d.fee = 1 * COIN;

    // The own output and the returning peg-out have no lines of their own. The net amount of 6 -
    // 10 = -4 covers the 3 coins sent and the fee.
    EXPECT_EQ(Middle(Describe()), "<b>To:</b> Exchange " + QString::fromStdString(Addr(7)) + "<br>" + L("Debit", A(-3 * COIN)) +
                                      L("Transaction fee", A(-1 * COIN)) +
                                      L("Net amount", MarluneUnits::formatAmountHtml(MarluneUnits::WholeCoin, -4 * COIN, true)));
}

TEST_F(QtTxDesc, PaymentFromWatchOnlyAndMixedInputs)
{
    // All inputs watch-only: each foreign output is a "To" with its debit; a watch-only one adds its credit.
    MakeTransaction({{1, 4 * COIN}}, {{2, 3 * COIN, 0}, {3, 1 * COIN - 1000, 1}});
    // Ownership 1 on every input selects the branch that adds a "From" line saying "watch-only".
    OwnInputs(1);
    m_wallet.details.debit = 4 * COIN;
    m_wallet.details.credit = 1 * COIN - 1000;
    m_wallet.details.fee = 1000;
    // The second output appears as a debit and as a credit because it leaves watch-only inputs for
    // a watch-only address. The net amount is 1 coin less 1000 units, minus 4 coins, that is -3
    // coins and -1000 units.
    EXPECT_EQ(Middle(Describe()), L("From", "watch-only") + "<b>To:</b> " + QString::fromStdString(Addr(2)) + "<br>" +
                                      L("Debit", A(-3 * COIN)) + "<b>To:</b> " + QString::fromStdString(Addr(3)) +
                                      " (watch-only)<br>" + L("Debit", A(-(1 * COIN - 1000))) + L("Credit", A(1 * COIN - 1000)) +
                                      L("Transaction fee", A(-1000)) +
                                      L("Net amount", MarluneUnits::formatAmountHtml(MarluneUnits::WholeCoin, -3 * COIN - 1000, true)));

    // Mixed inputs: the wallet's debits and credits only.
    m_wallet = SnapshotWallet{};
    MakeTransaction({{1, 4 * COIN}, {2, 1 * COIN}}, {{3, 2 * COIN, 2}, {4, 2 * COIN, 0}});
    // The list has one entry per input, in input order. The table entry for the first input must
    // agree with it; the second input needs none, as a missing entry is foreign.
    m_wallet.details.input_ownership = {Own(2), Own(0)};
    m_wallet.ownership[m_wallet.details.inputs[0].GetIndex()] = 2;
    m_wallet.details.debit = 4 * COIN;
    m_wallet.details.credit = 2 * COIN;
    // With one foreign input there is no telling who paid whom, so no sender, recipient or fee
    // line is expected. The second input's coin is recorded in the value table but stays out of
    // the debit, and the net amount is 2 - 4 = -2.
    EXPECT_EQ(Middle(Describe()), L("Debit", A(-4 * COIN)) + L("Credit", A(2 * COIN)) +
                                      L("Net amount", MarluneUnits::formatAmountHtml(MarluneUnits::WholeCoin, -2 * COIN, true)));
}

TEST_F(QtTxDesc, DebugSectionOnlyWithALogCategory)
{
    MakeTransaction({{1, 3 * COIN}}, {{2, 1 * COIN, 2}});
    OwnInputs(2);
    m_wallet.details.debit = 3 * COIN;
    m_wallet.details.credit = 1 * COIN;
    m_wallet.text = "CTransaction(<x>)\n  in";
    m_wallet.book[Key(2)] = {"Mine", 2};
    // Checked before the categories are set, on the same snapshot, so that the log category is the
    // sole difference between the two documents.
    EXPECT_FALSE(Describe().contains("<hr>"));

    m_node->categories = 1;
    const QString html = Describe();
    // This debit and credit are per item, from the query tables. The section closes the document,
    // so the expected text runs up to the closing tags.
    const QString debug = "<hr><br>Debug information<br><br>" + L("Debit", A(-3 * COIN)) + L("Credit", A(1 * COIN)) +
                          "<br><b>Transaction:</b><br>CTransaction(&lt;x&gt;)<br>\n  in" +
                          // The spent output is unknown to the node: only the ownership flags.
                          "<br><b>Inputs:</b><ul><li> IsMine=true IsWatchOnly=false</li></ul>" +
                          "<br><b>Outputs:</b><ul><li>Mine " + QString::fromStdString(Addr(2)) + " Amount=" + A(1 * COIN) +
                          " IsMine=true IsWatchOnly=false</li></ul></font></html>";
    // The document is printed on failure, as a plain true or false would not show where the two
    // differ.
    EXPECT_TRUE(html.endsWith(debug)) << html.toStdString();
}

TEST_F(QtTxDesc, NothingForATransactionTheWalletDropped)
{
    // SetUp() leaves the snapshot without a transaction. The whole document must be empty then,
    // not a frame with blank fields.
    EXPECT_TRUE(Describe().isEmpty());
}

TEST_F(QtTxDesc, MerchantOfAStoredPaymentRequest)
{
    // The length is given explicitly for these byte strings, so their size does not depend on a
    // terminator. A \x escape takes in every hex digit that follows it, so text placed right after
    // one must begin with some other character.
    const std::string cn("\x06\x03\x55\x04\x03", 5);
    // The second byte counts the text behind it: 0x0b is 11 for "x509+sha256", and with the two
    // leading bytes the string is 13 long. The next constant follows the same pattern with 9 and
    // 11.
    const std::string sha256("\x12\x0bx509+sha256", 13);
    const std::string sha1("\x12\x09x509+sha1", 11);
    struct Case {
        const char* what;
        std::string request;
        bool found;
        QString merchant;
    };
    // The merchant is the string after the second marker; the first one belongs to the issuer. The
    // byte before the text is its length, 6 for the UTF-8 name because its one accented letter
    // takes two bytes. In the cut case 0x40 announces 64 bytes but 5 remain, and those 5 are the
    // result. The last four each lack one thing: the type, a second name, an accepted string tag,
    // the length.
    const Case cases[] = {
        {"utf-8 subject", sha256 + "xx" + cn + "\x0c\x06Issuer" + cn + "\x0c\x06Sh\xc3\xb6p!", true, QString::fromUtf8("Sh\xc3\xb6p!")},
        {"printable subject, sha1", sha1 + cn + "\x13\x01I" + cn + std::string("\x13\x05Store", 7), true, "Store"},
        {"name cut at the end", sha256 + cn + "\x13\x01I" + cn + "\x13\x40Trunc", true, "Trunc"},
        {"no certificate type", cn + "\x13\x01I" + cn + "\x13\x05Store", false, ""},
        {"one common name", sha256 + cn + "\x13\x05Store", false, ""},
        {"other string type", sha256 + cn + "\x13\x01I" + cn + "\x04\x05Store", false, ""},
        {"ends at the tag", sha256 + cn + "\x13\x01I" + cn + "\x13", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new string for each case, so a name found earlier cannot pass for the result of a
        // later one.
        QString merchant;
        EXPECT_EQ(merchantFromPaymentRequest(c.request, merchant), c.found);
        // The out parameter is compared on success only. Its content after a failure is not part
        // of what this test demands.
        if (c.found) {
            EXPECT_EQ(merchant, c.merchant);
        }
    }

    // In the document: escaped, with the note; a request without a merchant writes nothing.
    MakeTransaction({{1, 1 * COIN}}, {{2, 1 * COIN, 2}});
    m_wallet.details.input_ownership.push_back(Own(0));
    // The name holds markup characters to show the escaping, and the entry that cannot be parsed
    // comes last: if it wrote anything, the document would no longer end with the merchant line.
    m_wallet.order_form = {{"PaymentRequest", sha256 + cn + "\x13\x01I" + cn + "\x13\x05<&>!!"}, {"PaymentRequest", "junk"}};
    EXPECT_TRUE(Describe().endsWith(Tail() + L("Merchant", "&lt;&amp;&gt;!! (Certificate was not verified)") + "</font></html>"));
}

// Every kind of history row, each with and without the debug section, against
// the documents captured from the description as it stood before it was cut
// into steps: the output must stay the same byte for byte.
TEST_F(QtTxDesc, DocumentsOfEveryKindMatchTheirGoldenCopies)
{
    struct Case {
        // Also the key of the golden copy, with " (debug)" appended for the second run. Renaming a
        // case means renaming both entries there.
        const char* name;
        // Fills the fixture that is passed in. It runs on a reset snapshot and row, so it sets
        // just what differs from the defaults.
        std::function<void(QtTxDesc&)> setup;
    };
    // Copied into the lambdas that capture it. Like the method it calls, it has to come after the
    // inputs exist.
    const auto own_inputs = [](QtTxDesc& t, unsigned int own) { t.OwnInputs(own); };
    const Case cases[] = {
        {"received from an unknown sender", [](QtTxDesc& t) {
             t.MakeTransaction({{1, 5 * COIN}}, {{4, 2 * COIN, 2}});
             t.m_rec.address = Addr(4);
             t.m_wallet.book[Key(4)] = {"Pay <&> me", 2};
             t.m_wallet.details.input_ownership.push_back(Own(0));
             t.m_wallet.details.credit = 2 * COIN;
             t.m_wallet.details.value_map = {{"message", "Thanks <b>\nsee you"}, {"comment", "a&b"}};
             t.m_wallet.order_form = {{"Message", "first"}, {"Message", "second <i>"}};
             t.m_wallet.status.depth = 0;
             t.m_wallet.in_mempool = true;
         }},
        {"received to a watch-only address without a label", [](QtTxDesc& t) {
             t.MakeTransaction({{1, 5 * COIN}}, {{4, 2 * COIN, 1}});
             t.m_rec.address = Addr(4);
             // An address book entry that is found but has no label, to separate that state from
             // an unknown address.
             t.m_wallet.book[Key(4)] = {"", 1};
             t.m_wallet.details.input_ownership.push_back(Own(0));
             t.m_wallet.details.credit = 2 * COIN;
             t.m_wallet.status.depth = 3;
         }},
        {"received from a named sender", [](QtTxDesc& t) {
             t.MakeTransaction({{1, 5 * COIN}}, {{4, 2 * COIN, 2}});
             t.m_wallet.details.input_ownership.push_back(Own(0));
             t.m_wallet.details.credit = 2 * COIN;
             // A stored sender takes the place of the "unknown" text, and its angle brackets must
             // be escaped.
             t.m_wallet.details.value_map = {{"from", "Alice <a@b>"}};
         }},
        {"sent to a labelled address with change", [own_inputs](QtTxDesc& t) {
             // The change goes to an own output: 6 + 3.99 + 0.01 of fee make up the 10 coins
             // spent.
             t.MakeTransaction({{1, 10 * COIN}}, {{2, 6 * COIN, 0}, {3, 3 * COIN + 99000000, 2}});
             own_inputs(t, 2);
             t.m_wallet.book[Key(2)] = {"Shop & Co", 0};
             t.m_wallet.details.debit = 10 * COIN;
             t.m_wallet.details.credit = 3 * COIN + 99000000;
             t.m_wallet.details.change = 3 * COIN + 99000000;
             t.m_wallet.details.fee = 1000000;
         }},
        {"sent with a stored recipient", [own_inputs](QtTxDesc& t) {
             t.MakeTransaction({{1, 10 * COIN}}, {{2, 9 * COIN, 0}});
             own_inputs(t, 2);
             t.m_wallet.book[Key(9)] = {"Bob", 0};
             // The stored recipient is a different address from the output's key, so the document
             // shows which of the two the description relies on.
             t.m_wallet.details.value_map = {{"to", Addr(9)}};
             t.m_wallet.details.debit = 10 * COIN;
             t.m_wallet.details.fee = 1 * COIN;
         }},
        {"sent with a recipient that is no address", [own_inputs](QtTxDesc& t) {
             t.MakeTransaction({{1, 10 * COIN}}, {{2, 9 * COIN, 0}});
             own_inputs(t, 2);
             // Text that does not parse as an address, and which contains markup, so both the
             // fallback and the escaping are exercised.
             t.m_wallet.details.value_map = {{"to", "<someone>"}};
             t.m_wallet.details.debit = 10 * COIN;
             t.m_wallet.details.fee = 1 * COIN;
         }},
        {"payment to oneself", [own_inputs](QtTxDesc& t) {
             t.MakeTransaction({{1, 10 * COIN}}, {{2, 6 * COIN, 2}, {3, 3 * COIN + 99000000, 2}});
             own_inputs(t, 2);
             t.m_wallet.book[Key(2)] = {"Savings", 2};
             t.m_wallet.details.credit = 9 * COIN + 99000000;
             t.m_wallet.details.debit = 10 * COIN;
             t.m_wallet.details.change = 3 * COIN + 99000000;
             t.m_wallet.details.fee = 1000000;
         }},
        {"immature coinbase in the chain", [](QtTxDesc& t) {
             t.MakeTransaction({{0, 0}}, {{5, 50 * COIN, 2}});
             t.m_wallet.details.coinbase = true;
             t.m_wallet.details.input_ownership.push_back(Own(0));
             t.m_wallet.status.maturity_blocks_left = 99;
             t.m_wallet.status.in_active_chain = true;
             t.m_wallet.status.depth = 2;
         }},
        {"immature coinbase outside the chain", [](QtTxDesc& t) {
             t.MakeTransaction({{0, 0}}, {{5, 50 * COIN, 2}});
             t.m_wallet.details.coinbase = true;
             t.m_wallet.details.input_ownership.push_back(Own(0));
             t.m_wallet.status.maturity_blocks_left = 99;
             // The chain flag is not set here and keeps its default; that and the depth of zero
             // are what set this case apart from the one before.
             t.m_wallet.status.depth = 0;
         }},
        {"mature coinbase", [](QtTxDesc& t) {
             t.MakeTransaction({{0, 0}}, {{5, 50 * COIN, 2}});
             t.m_wallet.details.coinbase = true;
             t.m_wallet.details.input_ownership.push_back(Own(0));
             // Here the credit is set and the remaining blocks are not, so the coins are shown as
             // an ordinary credit with a net amount.
             t.m_wallet.details.credit = 50 * COIN;
             t.m_wallet.status.depth = 150;
             t.m_wallet.status.in_active_chain = true;
         }},
        {"peg-outs, one back to the wallet", [own_inputs](QtTxDesc& t) {
             t.MakeTransaction({{1, 10 * COIN}}, {{2, 5 * COIN, 2}});
             own_inputs(t, 2);
             WalletTx& d = t.m_wallet.details;
             d.pegouts.emplace_back(3 * COIN, ScriptForDestination(Key(7)));
             d.pegouts.emplace_back(1 * COIN, ScriptForDestination(Key(8)));
             d.pegout_ownership = {Own(0), Own(2)};
             t.m_wallet.book[Key(7)] = {"Exchange", 0};
             d.debit = 10 * COIN;
             d.credit = 6 * COIN;
             d.fee = 1 * COIN;
         }},
        {"peg-in with an MWEB input", [own_inputs](QtTxDesc& t) {
             // Built by hand because MakeTransaction() makes transparent inputs and no MWEB part.
             // The steps it would have done, the details, the values and the status, are repeated
             // below as far as they are needed.
             CMutableTransaction mtx;
             mtx.vin.emplace_back(COutPoint(uint256S(std::string(64, 'c')), 0));
             mtx.vout.emplace_back(4 * COIN, ScriptForDestination(Key(6)));
             // An empty MWEB transaction is enough to mark the case. It must be attached before
             // the reference is made, as the transaction cannot be changed afterwards.
             mtx.mweb_transaction = std::make_shared<mw::Transaction>();
             const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
             WalletTx& d = t.m_wallet.details;
             d.transaction = tx;
             d.inputs.emplace_back(tx->vin[0]);
             t.m_wallet.values[tx->vin[0].prevout] = 5 * COIN;
             const mw::Hash mweb_in = mw::Hash::FromHex(std::string(64, 'd'));
             // An MWEB input is named by a hash alone and is not in the transaction's input list,
             // so it goes into the snapshot directly and its value is keyed by that hash.
             d.inputs.emplace_back(mweb_in);
             t.m_wallet.values[OutputIndex(mweb_in)] = 1 * COIN;
             // Called once both inputs are in place; an input added later would be left without
             // ownership.
             own_inputs(t, 2);
             // The debit is 5 + 1 = 6 coins over both kinds of input. The transparent output takes
             // 4 and the fee the other 2.
             d.debit = 6 * COIN;
             d.credit = 0;
             d.fee = 2 * COIN;
             t.m_wallet.status.final = true;
             t.m_wallet.status.depth = 1;
         }},
        {"abandoned payment", [own_inputs](QtTxDesc& t) {
             t.MakeTransaction({{1, 10 * COIN}}, {{2, 9 * COIN, 0}});
             own_inputs(t, 2);
             t.m_wallet.details.debit = 10 * COIN;
             t.m_wallet.details.fee = 1 * COIN;
             // The depth has to be reset to zero as well, because the default of 6 would describe
             // a confirmed payment.
             t.m_wallet.status.depth = 0;
             t.m_wallet.status.abandoned = true;
         }},
        {"conflicted payment", [own_inputs](QtTxDesc& t) {
             t.MakeTransaction({{1, 10 * COIN}}, {{2, 9 * COIN, 0}});
             own_inputs(t, 2);
             t.m_wallet.details.debit = 10 * COIN;
             t.m_wallet.details.fee = 1 * COIN;
             t.m_wallet.status.depth = -3;
         }},
        {"payment from watch-only inputs, still open", [own_inputs](QtTxDesc& t) {
             t.MakeTransaction({{1, 4 * COIN}}, {{2, 3 * COIN, 0}, {3, 1 * COIN - 1000, 1}});
             own_inputs(t, 1);
             t.m_wallet.details.debit = 4 * COIN;
             t.m_wallet.details.credit = 1 * COIN - 1000;
             t.m_wallet.details.fee = 1000;
             // With a lock time of 120 at a block count of 100, the status reads as open for 20
             // more blocks. The finality set by MakeTransaction() has to be undone for the lock
             // time to matter.
             t.m_wallet.status.final = false;
             t.m_wallet.status.lock_time = 120;
             t.m_wallet.block_count = 100;
         }},
        {"watch-only inputs paying an own address and a watch-only peg-out", [own_inputs](QtTxDesc& t) {
             t.MakeTransaction({{1, 8 * COIN}}, {{2, 3 * COIN, 2}, {3, 1 * COIN, 0}});
             own_inputs(t, 1);
             WalletTx& d = t.m_wallet.details;
             d.pegouts.emplace_back(2 * COIN, ScriptForDestination(Key(8)));
             d.pegout_ownership = {Own(1)};
             t.m_wallet.book[Key(8)] = {"Cold", 1};
             // 8 coins in: 3 to an own key, 1 to a foreign one, 2 pegged out to a watched address
             // and 2 as fee. The credit of 5 is the own output plus the watched peg-out.
             d.debit = 8 * COIN;
             d.credit = 5 * COIN;
             d.change = 1 * COIN;
             d.fee = 2 * COIN;
         }},
        {"mixed inputs with a peg-out to the wallet", [](QtTxDesc& t) {
             t.MakeTransaction({{1, 4 * COIN}, {2, 1 * COIN}}, {{3, 2 * COIN, 2}, {4, 2 * COIN, 0}});
             WalletTx& d = t.m_wallet.details;
             // One owned and one foreign input, as in the mixed case above, now with a peg-out
             // that adds 1 coin to the credit: 2 + 1 = 3.
             d.input_ownership = {Own(2), Own(0)};
             t.m_wallet.ownership[d.inputs[0].GetIndex()] = 2;
             d.pegouts.emplace_back(1 * COIN, ScriptForDestination(Key(8)));
             d.pegout_ownership = {Own(1)};
             d.debit = 4 * COIN;
             d.credit = 3 * COIN;
         }},
        {"stored payment requests", [](QtTxDesc& t) {
             const std::string cn("\x06\x03\x55\x04\x03", 5);
             const std::string sha256("\x12\x0bx509+sha256", 13);
             t.MakeTransaction({{1, 1 * COIN}}, {{2, 1 * COIN, 2}});
             t.m_wallet.details.input_ownership.push_back(Own(0));
             t.m_wallet.details.credit = 1 * COIN;
             // A message stands between the two requests, so the golden copy also fixes the order
             // in which entries of different kinds are written.
             t.m_wallet.order_form = {{"PaymentRequest", sha256 + cn + "\x13\x01I" + cn + "\x13\x05<&>!!"},
                                      {"Message", "paid"}, {"PaymentRequest", "junk"}};
         }},
    };
    const std::map<std::string, std::string> golden = txdesc_golden::Documents();
    for (const Case& c : cases) {
        // The same setup runs twice, without and with a log category. Each run has its own golden
        // copy.
        for (const uint32_t categories : {0u, 1u}) {
            const std::string name = std::string(c.name) + (categories ? " (debug)" : "");
            SCOPED_TRACE(name);
            // Snapshot and row are reset for every run, since the cases append to lists and some
            // set the row's address. SetUp() runs once per test and not once per case, so its row
            // values are repeated here.
            m_wallet = SnapshotWallet{};
            m_wallet.text = "CTransaction(<x>)\n  in";
            m_rec = WalletTxRow{};
            m_rec.hash = uint256S(std::string(63, '0') + "1");
            m_rec.index_text = "1";
            m_node->categories = categories;
            // Comes last, after the reset and the common text, so that a case may override any of
            // them.
            c.setup(*this);
            const std::string html = Describe().toStdString();
            const auto it = golden.find(name);
            if (it == golden.end()) {
                // Prints the document, so that the golden copy of a new case can be taken from the
                // message. The loop then moves on, as the iterator must not be dereferenced, and
                // the remaining cases still run.
                ADD_FAILURE() << "no golden copy; the document is:\n" << html;
                continue;
            }
            EXPECT_EQ(html, it->second);
        }
    }
}

// A peg-in of a wallet of the node: the document carries the MWEB weight
// besides the sizes, and the snapshot lists no row for the peg-in output.
TEST(QtTxDescOverTheNode, PegInShowsItsMwebWeight)
{
    // The regtest node is obtained through a shared accessor, so the wallet gets a name of its own
    // to keep apart from those of other tests.
    qt_test::RegtestNode& regtest = qt_test::RegtestNode::Get();
    std::unique_ptr<interfaces::Wallet> wallet = regtest.CreateWallet("txdesc_pegin");
    // The wallet is funded, MWEB is activated and the wallet catches up with the chain, in that
    // order. Paying before the sync could find the coins or the activation not yet known to it.
    regtest.Fund(*wallet, 1);
    regtest.ActivateMweb();
    ASSERT_TRUE(regtest.WaitForWalletSync(*wallet));
    // Pays 5 coins to an MWEB address of the same wallet, which makes a transaction with a
    // transparent peg-in output and an MWEB part.
    const uint256 peg_in = tx_test::Pay(*wallet, StringToDestination(regtest.NewAddress(*wallet, OutputType::MWEB)), 5 * COIN);

    const std::vector<WalletTxRow> rows = wallet->transactionRows(peg_in);
    // A fatal check, because front() is called on this list below and that is undefined for an
    // empty one. The checks on the transaction and its MWEB part are fatal for a similar reason:
    // both are dereferenced later.
    ASSERT_FALSE(rows.empty());
    WalletTxStatus status;
    WalletOrderForm order_form;
    bool in_mempool = false;
    int blocks = 0;
    const WalletTx details = wallet->transactionDetails(peg_in, status, order_form, in_mempool, blocks);
    ASSERT_TRUE(details.transaction);
    ASSERT_TRUE(details.transaction->HasMWEBTransaction());
    // Proves that the raw transaction does carry a peg-in output. Without it the next loop would
    // also pass for a transaction that has none, or for an empty list.
    bool pegs_in = false;
    for (const CTxOut& out : details.transaction->vout) pegs_in |= ScriptIsPegIn(out.scriptPubKey);
    EXPECT_TRUE(pegs_in);
    for (const WalletTxOut& out : details.outputs) EXPECT_FALSE(OutputIsPegIn(out.output));

    // The categories stay at zero, so the document comes without the debug section, as the last
    // check confirms.
    LogNode node(regtest.node());
    const QString html = TransactionDesc::describeHtml(node, *wallet, rows.front(), MarluneUnits::WholeCoin);
    // The payment has not been mined, so it has no confirmations and is still in the node's
    // mempool.
    EXPECT_TRUE(html.contains(L("Status", "0/unconfirmed, in memory pool")));
    EXPECT_TRUE(html.contains("<b>Transaction total size:</b> "));
    EXPECT_TRUE(html.contains("<b>Transaction virtual size:</b> "));
    // The expected weight is computed from the MWEB body of the very transaction described, since
    // it is not known in advance.
    EXPECT_TRUE(html.contains(L("Transaction MWEB weight", QString::number(MwebWeight(details.transaction->mweb_transaction->GetBody())))));
    EXPECT_TRUE(html.contains(L("Transfer", "Peg-in to MWEB"))) << html.toStdString();
    EXPECT_FALSE(html.contains("<hr>"));
}

} // namespace
