/*
 * Turns one wallet transaction into the HTML of its details, and supplies the wording of its
 * status. describeHtml fetches the transaction, gives it to a DescriptionWriter and calls the
 * section methods in display order; they append to one shared string, and several add nothing when
 * their data is absent. The amount section chooses between an immature credit, a net credit, a
 * payment from the wallet and a transaction with foreign inputs, using the ownership recorded for
 * each input and output. Values are inserted as HTML, so free text has to pass through
 * escapeForHtml first.
 */
#include <qt/transactiondesc.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <mw/models/tx/TransactionChecks.h>
#include <policy/policy.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/transferkind.h>
#include <script/script.h>
#include <script/standard.h>

#include <QCoreApplication>

#include <algorithm>

namespace {

// The values serve both as bits and as a ranking. As bits, 3 combines watch-only and spendable; as
// a ranking, none < watch-only < spendable lets std::min find the weakest ownership in a list.
constexpr unsigned int OWN_NONE = 0;
constexpr unsigned int OWN_WATCH_ONLY = 1;
constexpr unsigned int OWN_SPENDABLE = 2;
const wallet::isminetype OWN_ALL = static_cast<wallet::isminetype>(3);

//! Blocks a generated output waits before it can be spent.
constexpr int GENERATED_MATURITY = 101;

unsigned int Own(wallet::isminetype ownership) { return static_cast<unsigned int>(ownership); }

// The value cannot be escaped here, because amounts arrive as finished markup from
// formatAmountHtml.
QString Line(const QString& label, const QString& value) { return "<b>" + label + ":</b> " + value + "<br>"; }

// A missing key and an empty value look the same to the callers, which test the result with
// isEmpty().
QString ValueOf(const interfaces::WalletValueMap& values, const std::string& key)
{
    const auto it = values.find(key);
    return it == values.end() ? QString() : QString::fromStdString(it->second);
}

//! The escaped label of the destination followed by a blank, or empty without a label.
QString LabelPrefix(interfaces::Wallet& wallet, const CTxDestination& dest)
{
    std::string label;
    if (!wallet.findAddressBookEntry(dest, &label, nullptr, nullptr) || label.empty()) return QString();
    return GUIUtil::escapeForHtml(label) + " ";
}

//! The ownership flags of a debug line of an input or output, and the end of the line.
QString OwnershipFlags(unsigned int own)
{
    // The two bits are tested separately, so an ownership of 3 prints true for both flags.
    const auto flag = [](bool set) { return set ? TransactionDesc::tr("true") : TransactionDesc::tr("false"); };
    return " IsMine=" + flag(own & OWN_SPENDABLE) + " IsWatchOnly=" + flag(own & OWN_WATCH_ONLY) + "</li>";
}

} // namespace

// The tests run from the most special state to the plainest: a transaction that is not final is
// reported as open whatever its depth, then a negative depth as a conflict, then zero, and only
// then the confirmation count. Depths 1 to 5 still read as unconfirmed; from 6 on they read as
// confirmations.
QString TransactionDesc::statusText(const interfaces::WalletTx& /* wtx */, const interfaces::WalletTxStatus& status,
                                    bool inMempool, int numBlocks)
{
    if (!status.final) {
        // Below the threshold a lock time is a block height, otherwise a Unix time. With lock_time
        // 1200 and numBlocks 1190 the text speaks of 10 more blocks.
        if (status.lock_time < LOCKTIME_THRESHOLD) {
            return tr("Open for %n more block(s)", "", int(int64_t(status.lock_time) - numBlocks));
        }
        return tr("Open until %1").arg(GUIUtil::timestampText(status.lock_time));
    }
    const int depth = status.depth;
    // The depth of a conflict is negated for display: -3 means that the conflicting transaction
    // has 3 confirmations.
    if (depth < 0) return tr("conflicted with a transaction with %1 confirmations").arg(-depth);
    if (depth == 0) {
        QString text = tr("0/unconfirmed, %1").arg(inMempool ? tr("in memory pool") : tr("not in memory pool"));
        if (status.abandoned) text += ", " + tr("abandoned");
        return text;
    }
    if (depth < 6) return tr("%1/unconfirmed").arg(depth);
    return tr("%1 confirmations").arg(depth);
}

// Finds the merchant's name by searching the raw bytes instead of parsing the request or checking
// its certificate. The first common name found is taken as the issuer's and the second as the
// subject's, which is the one returned. On false, merchant is left untouched; on true it may still
// be empty, when the length byte is zero or no bytes follow it.
bool merchantFromPaymentRequest(const std::string& request, QString& merchant)
{
    // The second byte is the length of the text after it, 11 for x509+sha256, so with the two
    // leading bytes the string is 13 long. The explicit size must be kept in step with the
    // literal.
    static const std::string SHA256_TYPE("\x12\x0bx509+sha256", 13);
    static const std::string SHA1_TYPE("\x12\x09x509+sha1", 11);
    static const std::string COMMON_NAME("\x06\x03\x55\x04\x03", 5);
    if (request.find(SHA256_TYPE) == std::string::npos && request.find(SHA1_TYPE) == std::string::npos) return false;

    const size_t issuer = request.find(COMMON_NAME);
    if (issuer == std::string::npos) return false;
    // The search resumes behind the first match, otherwise it would find the issuer's name again.
    const size_t subject = request.find(COMMON_NAME, issuer + COMMON_NAME.size());
    if (subject == std::string::npos) return false;

    const size_t tag = subject + COMMON_NAME.size();
    // Both the type byte and the length byte must exist. This check also guarantees that start is
    // at most request.size(), so the subtraction below cannot wrap around.
    if (tag + 1 >= request.size()) return false;
    const unsigned char kind = static_cast<unsigned char>(request[tag]);
    if (kind != 0x13 && kind != 0x0c) return false;
    // A long-form length byte (0x80 and above) is taken as a plain count, cut at the end like any other.
    const size_t length = static_cast<unsigned char>(request[tag + 1]);
    const size_t start = tag + 2;
    // A stated length of 12 with only 9 bytes left yields 9, so the read stays inside the request.
    const size_t take = std::min(length, request.size() - start);
    merchant = QString::fromUtf8(request.data() + start, int(take));
    return true;
}

namespace {

/** Writes the description of one row, section by section, in the order the document shows them. */
class DescriptionWriter
{
    // The texts keep the translation context of the description.
    Q_DECLARE_TR_FUNCTIONS(TransactionDesc)

public:
    // The node, wallet, row, transaction and status are kept as references and must outlive the
    // writer. The net amount and the "to" entry are worked out once here because several sections
    // use them or depend on them.
    DescriptionWriter(interfaces::Node& node, interfaces::Wallet& wallet, const interfaces::WalletTxRow& rec, int unit,
                      const interfaces::WalletTx& wtx, const interfaces::WalletTxStatus& status)
        : m_node(node), m_wallet(wallet), m_rec(rec), m_unit(unit), m_wtx(wtx), m_status(status),
          m_net(wtx.credit - wtx.debit), m_to_value(ValueOf(wtx.value_map, "to"))
    {
        m_html.reserve(4000);
    }

    void statusLines(bool in_mempool, int num_blocks);
    void sourceLines();
    void recipientLine();
    void amountLines();
    void netAmountLine() { m_html += Line(tr("Net amount"), MarluneUnits::formatAmountHtml(m_unit, m_net, true)); }
    void messageLines();
    void factLines();
    void orderFormLines(const interfaces::WalletOrderForm& order_form);
    void generatedNote();
    void debugLines();

    // Gives write access so that describeHtml can put the enclosing tags around the sections.
    QString& html() { return m_html; }

private:
    QString amount(CAmount value) const { return MarluneUnits::formatAmountHtml(m_unit, value); }

    void immatureCreditLine();
    void paymentLines(unsigned int all_from_me);
    void recipientShareLine(const CTxDestination& dest, const QString& address, unsigned int own);
    void ownShareLines();
    void debugInputLines();
    void debugOutputLines();

    interfaces::Node& m_node;
    interfaces::Wallet& m_wallet;
    const interfaces::WalletTxRow& m_rec;
    const int m_unit;
    const interfaces::WalletTx& m_wtx;
    const interfaces::WalletTxStatus& m_status;
    const CAmount m_net;
    const QString m_to_value;
    QString m_html;
};

// A time of zero means that no date is known; the line is still written, with an empty value.
void DescriptionWriter::statusLines(bool in_mempool, int num_blocks)
{
    m_html += Line(tr("Status"), TransactionDesc::statusText(m_wtx, m_status, in_mempool, num_blocks));
    m_html += Line(tr("Date"), m_wtx.time != 0 ? GUIUtil::timestampText(m_wtx.time) : QString());
}

// Picks the first source that applies: generated, a stored "from" entry, or a receipt in which
// credit exceeds debit. A receipt whose address is invalid or not in the address book adds no line
// at all, and neither does an ordinary payment without a "from" entry.
void DescriptionWriter::sourceLines()
{
    if (m_wtx.coinbase) {
        m_html += Line(tr("Source"), tr("Generated"));
    } else if (!ValueOf(m_wtx.value_map, "from").isEmpty()) {
        m_html += Line(tr("From"), GUIUtil::escapeForHtml(ValueOf(m_wtx.value_map, "from")));
    } else if (m_wtx.credit > m_wtx.debit) {
        // A receipt from an unknown sender: the receiving address of the wallet, when the book knows it.
        const CTxDestination dest = StringToDestination(m_rec.address);
        std::string label;
        wallet::isminetype ownership{};
        if (IsValidDestination(dest) && m_wallet.findAddressBookEntry(dest, &label, &ownership, nullptr)) {
            m_html += Line(tr("From"), tr("unknown"));
            // Only the exact spendable value counts as an own address; every other ownership is
            // worded as watch-only.
            const QString owner = Own(ownership) == OWN_SPENDABLE ? tr("own address") : tr("watch-only");
            m_html += "<b>" + tr("To") + ":</b> " + GUIUtil::escapeForHtml(m_rec.address);
            if (label.empty()) {
                m_html += " (" + owner + ")";
            } else {
                m_html += " (" + owner + ", " + tr("label") + ": " + GUIUtil::escapeForHtml(label) + ")";
            }
            m_html += "<br>";
        }
    }
}

// Validity decides only whether a label is looked up; the stored text is shown either way. When
// this line is written, paymentLines leaves out the recipient line of each output.
void DescriptionWriter::recipientLine()
{
    if (m_to_value.isEmpty()) return;
    m_html += "<b>" + tr("To") + ":</b> ";
    const CTxDestination dest = StringToDestination(m_to_value.toStdString());
    if (IsValidDestination(dest)) m_html += LabelPrefix(m_wallet, dest);
    m_html += GUIUtil::escapeForHtml(m_to_value) + "<br>";
}

// The order of the tests matters. An immature credit comes first because its credit of zero would
// otherwise lead on to the later cases, and a positive net amount needs just one line. What
// remains is split by whether the wallet owns every input.
void DescriptionWriter::amountLines()
{
    if (m_status.maturity_blocks_left > 0 && m_wtx.credit == 0) {
        immatureCreditLine();
        return;
    }
    if (m_net > 0) {
        m_html += Line(tr("Credit"), amount(m_net));
        return;
    }
    unsigned int all_from_me = OWN_SPENDABLE;
    // The weakest input decides: ownerships 2 and 1 give watch-only, 2 and 0 give none and lead to
    // ownShareLines. With no inputs listed the value stays spendable and the transaction is
    // treated as a payment.
    for (wallet::isminetype own : m_wtx.input_ownership) all_from_me = std::min(all_from_me, Own(own));
    if (all_from_me != OWN_NONE) {
        paymentLines(all_from_me);
    } else {
        ownShareLines();
    }
}

void DescriptionWriter::immatureCreditLine()
{
    CAmount immature = 0;
    // The credit in the transaction record is zero in this case, so the sum is taken from the
    // outputs themselves, with watch-only ones included.
    for (const interfaces::WalletTxOut& out : m_wtx.outputs) immature += m_wallet.outputCredit(out.output, OWN_ALL);
    m_html += "<b>" + tr("Credit") + ":</b> ";
    if (m_status.in_active_chain) {
        m_html += amount(immature) + " (" + tr("matures in %n more block(s)", "", m_status.maturity_blocks_left) + ")";
    } else {
        m_html += "(" + tr("not accepted") + ")";
    }
    m_html += "<br>";
}

//! A payment from the wallet: each share that leaves it, the totals of one to itself, the fee.
void DescriptionWriter::paymentLines(unsigned int all_from_me)
{
    unsigned int all_to_me = OWN_SPENDABLE;
    // Outputs and peg-outs are judged together, so one foreign destination of either sort is
    // enough to suppress the totals below. If both lists are empty the value stays spendable and
    // the totals are written.
    for (wallet::isminetype own : m_wtx.output_ownership) all_to_me = std::min(all_to_me, Own(own));
    for (wallet::isminetype own : m_wtx.pegout_ownership) all_to_me = std::min(all_to_me, Own(own));

    if (all_from_me == OWN_WATCH_ONLY) m_html += Line(tr("From"), tr("watch-only"));

    for (size_t i = 0; i < m_wtx.outputs.size(); ++i) {
        const interfaces::WalletTxOut& out = m_wtx.outputs[i];
        // The ownership list runs parallel to the outputs; an output beyond its end counts as not
        // owned.
        const unsigned int own = i < m_wtx.output_ownership.size() ? Own(m_wtx.output_ownership[i]) : OWN_NONE;
        // A spendable output paid from spendable inputs, such as change, has not left the wallet
        // and is skipped. With inputs 2, 2 and outputs 2, 0 only the second output is listed, with
        // its recipient and debit.
        if (own == OWN_SPENDABLE && all_from_me == OWN_SPENDABLE) continue;
        CTxDestination dest;
        if (m_to_value.isEmpty() && out.address.ToDestination(dest)) {
            recipientShareLine(dest, QString::fromStdString(DestinationAddrToString(out.address)), own);
        }
        m_html += Line(tr("Debit"), amount(-out.amount));
        // An output that the wallet owns in some way but that was not skipped is entered on both
        // sides, so that the two lines cancel out.
        if (own != OWN_NONE) m_html += Line(tr("Credit"), amount(out.amount));
    }

    for (size_t i = 0; i < m_wtx.pegouts.size(); ++i) {
        const PegOutCoin& pegout = m_wtx.pegouts[i];
        const unsigned int own = i < m_wtx.pegout_ownership.size() ? Own(m_wtx.pegout_ownership[i]) : OWN_NONE;
        // Peg-outs follow the same rule as the outputs, but their destination has to be read from
        // the script.
        if (own == OWN_SPENDABLE && all_from_me == OWN_SPENDABLE) continue;
        CTxDestination dest;
        if (DestinationFromScript(pegout.GetScriptPubKey(), dest)) {
            recipientShareLine(dest, QString::fromStdString(DestinationToString(dest)), own);
        }
        m_html += Line(tr("Debit"), amount(-pegout.GetAmount()));
        if (own != OWN_NONE) m_html += Line(tr("Credit"), amount(pegout.GetAmount()));
    }

    // For a transfer within the wallet the change is taken out of the totals: a credit of 100 with
    // change of 30 gives a total debit of -70 and a total credit of 70.
    if (all_to_me != OWN_NONE) {
        const CAmount change = m_wtx.change;
        const CAmount value = m_wtx.credit - change;
        m_html += Line(tr("Credit"), amount(m_wtx.credit));
        m_html += Line(tr("Change"), amount(change));
        m_html += Line(tr("Total debit"), amount(-value));
        m_html += Line(tr("Total credit"), amount(value));
    }

    if (m_wtx.fee > 0) m_html += Line(tr("Transaction fee"), amount(-m_wtx.fee));
}

// Spendable is tested by equality and watch-only by its bit, so a combined ownership of 3 is
// marked as watch-only. A recipient outside the wallet gets no mark.
void DescriptionWriter::recipientShareLine(const CTxDestination& dest, const QString& address, unsigned int own)
{
    m_html += "<b>" + tr("To") + ":</b> " + LabelPrefix(m_wallet, dest) + GUIUtil::escapeForHtml(address);
    if (own == OWN_SPENDABLE) {
        m_html += " (own address)";
    } else if (own & OWN_WATCH_ONLY) {
        m_html += " (watch-only)";
    }
    m_html += "<br>";
}

//! Inputs not all of the wallet: only the wallet's own debits and credits.
void DescriptionWriter::ownShareLines()
{
    // Entries that belong to others, or that have no ownership recorded, are passed over, so the
    // lines show only how this wallet took part.
    for (size_t i = 0; i < m_wtx.inputs.size(); ++i) {
        if (i < m_wtx.input_ownership.size() && Own(m_wtx.input_ownership[i]) != OWN_NONE) {
            m_html += Line(tr("Debit"), amount(-m_wallet.inputDebit(m_wtx.inputs[i], OWN_ALL)));
        }
    }
    for (size_t i = 0; i < m_wtx.outputs.size(); ++i) {
        if (i < m_wtx.output_ownership.size() && Own(m_wtx.output_ownership[i]) != OWN_NONE) {
            m_html += Line(tr("Credit"), amount(m_wallet.outputCredit(m_wtx.outputs[i].output, OWN_ALL)));
        }
    }
    for (size_t i = 0; i < m_wtx.pegouts.size(); ++i) {
        if (i < m_wtx.pegout_ownership.size() && Own(m_wtx.pegout_ownership[i]) != OWN_NONE) {
            // A peg-out carries its own amount, whereas the input and output amounts above are
            // asked of the wallet.
            m_html += Line(tr("Credit"), amount(m_wtx.pegouts[i].GetAmount()));
        }
    }
}

// These texts come from the transaction's value map; orderFormLines can add a message of its own
// from the order form.
void DescriptionWriter::messageLines()
{
    const QString message = ValueOf(m_wtx.value_map, "message");
    if (!message.isEmpty()) m_html += "<br><b>" + tr("Message") + ":</b><br>" + GUIUtil::escapeForHtml(message, true) + "<br>";
    const QString comment = ValueOf(m_wtx.value_map, "comment");
    if (!comment.isEmpty()) m_html += "<br><b>" + tr("Comment") + ":</b><br>" + GUIUtil::escapeForHtml(comment, true) + "<br>";
}

//! The id, the sizes (the kind of transfer and the MWEB weight for a transaction with an MWEB part) and the component index.
void DescriptionWriter::factLines()
{
    // The pointer is dereferenced unchecked here; describeHtml has already returned for a
    // transaction without one.
    const CTransaction& tx = *m_wtx.transaction;
    m_html += Line(tr("Transaction ID"), QString::fromStdString(m_rec.hash.ToText()));
    // A transaction with neither inputs nor outputs in its regular part gets no size lines, only
    // the MWEB ones below if they apply.
    if (!tx.vin.empty() || !tx.vout.empty()) {
        m_html += "<b>" + tr("Transaction total size") + ":</b> " + QString::number(tx.SerializedSize()) + " bytes<br>";
        m_html += "<b>" + tr("Transaction virtual size") + ":</b> " + QString::number(VirtualTxSize(tx, 0)) + " bytes<br>";
    }
    if (tx.HasMWEBTransaction()) {
        m_html += Line(tr("Transfer"), TransferText(TransferKindOf(tx)));
        m_html += Line(tr("Transaction MWEB weight"), QString::number(MwebWeight(tx.mweb_transaction->GetBody())));
    }
    m_html += Line(tr("Component index"), QString::fromStdString(m_rec.index_text));
}

// Walks the form in its stored order, so repeated keys give repeated lines, and keys other than
// these two are ignored. A payment request from which no merchant can be read adds nothing.
void DescriptionWriter::orderFormLines(const interfaces::WalletOrderForm& order_form)
{
    for (const auto& [key, value] : order_form) {
        if (key == "Message") {
            m_html += "<br><b>" + tr("Message") + ":</b><br>" + GUIUtil::escapeForHtml(value, true) + "<br>";
        }
        if (key == "PaymentRequest") {
            QString merchant;
            if (merchantFromPaymentRequest(value, merchant)) {
                m_html += Line(tr("Merchant"), GUIUtil::escapeForHtml(merchant) + tr(" (Certificate was not verified)"));
            }
        }
    }
}

void DescriptionWriter::generatedNote()
{
    if (!m_wtx.coinbase) return;
    m_html += "<br>" +
              tr("Generated coins must mature %1 blocks before they can be spent. When you generated this block, it "
                 "was broadcast to the network to be added to the block chain. If it fails to get into the chain, "
                 "its state will change to \"not accepted\" and it won't be spendable. This may occasionally happen "
                 "if another node generates a block within a few seconds of yours.")
                  .arg(QString::number(GENERATED_MATURITY)) +
              "<br>";
}

//! With any log category on: the wallet's debits and credits, the transaction's text, every input and output.
void DescriptionWriter::debugLines()
{
    if (m_node.enabledLogCategories() == 0) return;
    m_html += "<hr><br>" + tr("Debug information") + "<br><br>";
    for (const CTxInput& input : m_wtx.inputs) {
        // Ownership is asked of the wallet again here instead of being read from the recorded
        // lists that the amount section uses.
        if (Own(m_wallet.inputOwnership(input)) != OWN_NONE) {
            m_html += Line(tr("Debit"), amount(-m_wallet.inputDebit(input, OWN_ALL)));
        }
    }
    for (const interfaces::WalletTxOut& out : m_wtx.outputs) {
        if (Own(m_wallet.outputOwnership(out.output)) != OWN_NONE) {
            m_html += Line(tr("Credit"), amount(m_wallet.outputCredit(out.output, OWN_ALL)));
        }
    }

    m_html += "<br><b>" + tr("Transaction") + ":</b><br>";
    m_html += GUIUtil::escapeForHtml(m_wallet.rowText(m_rec), true);

    debugInputLines();
    debugOutputLines();
}

void DescriptionWriter::debugInputLines()
{
    m_html += "<br><b>" + tr("Inputs") + ":</b><ul>";
    for (const CTxInput& input : m_wtx.inputs) {
        // The item opened here is closed by OwnershipFlags, so that call has to come last in each
        // pass.
        m_html += "<li>";
        // A placeholder that is read only after one of the two sources below has filled it. The
        // node is asked first; an MWEB input can stand in for its own output. If neither applies,
        // the item shows just the ownership flags.
        CTxOutput prev{COutPoint{}, CTxOut{}};
        bool found = m_node.unspentOutputFor(input.GetIndex(), prev);
        if (!found && input.IsMWEB()) {
            prev = CTxOutput(input.ToMWEB());
            found = true;
        }
        if (found) {
            CTxDestination dest;
            if (m_wallet.outputDestination(prev, dest)) {
                m_html += LabelPrefix(m_wallet, dest) + QString::fromStdString(DestinationToString(dest));
            }
            m_html += " " + tr("Amount") + "=" + amount(m_wallet.outputAmount(prev));
        }
        m_html += OwnershipFlags(Own(m_wallet.inputOwnership(input)));
    }
    m_html += "</ul>";
}

void DescriptionWriter::debugOutputLines()
{
    m_html += "<br><b>" + tr("Outputs") + ":</b><ul>";
    for (const interfaces::WalletTxOut& out : m_wtx.outputs) {
        m_html += "<li>";
        CTxDestination dest;
        // An output carries its address, so no lookup of a previous output is needed, and its
        // amount is shown even when the address gives no destination.
        if (out.address.ToDestination(dest)) {
            m_html += LabelPrefix(m_wallet, dest) + QString::fromStdString(DestinationToString(dest));
        }
        m_html += " " + tr("Amount") + "=" + amount(m_wallet.outputAmount(out.output));
        m_html += OwnershipFlags(Own(m_wallet.outputOwnership(out.output)));
    }
    m_html += "</ul>";
}

} // namespace

QString TransactionDesc::describeHtml(interfaces::Node& node, interfaces::Wallet& wallet,
                                      const interfaces::WalletTxRow& rec, int unit)
{
    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm orderForm;
    bool inMempool = false;
    int numBlocks = 0;
    // Fills status, orderForm, inMempool and numBlocks besides returning the transaction, so none
    // of them may be used before this call.
    const interfaces::WalletTx wtx = wallet.transactionDetails(rec.hash, status, orderForm, inMempool, numBlocks);
    // The wallet no longer holds the transaction (or has processed no block yet): nothing to describe.
    if (!wtx.transaction) return QString();

    // The writer refers to wtx and status, which therefore have to be declared before it and stay
    // alive until the text is returned.
    DescriptionWriter writer(node, wallet, rec, unit, wtx, status);
    writer.html() += "<html><font face='verdana, arial, helvetica, sans-serif'>";
    writer.statusLines(inMempool, numBlocks);
    writer.sourceLines();
    writer.recipientLine();
    writer.amountLines();
    writer.netAmountLine();
    writer.messageLines();
    writer.factLines();
    writer.orderFormLines(orderForm);
    writer.generatedNote();
    writer.debugLines();
    writer.html() += "</font></html>";
    return writer.html();
}
