#include <qt/transactiondesc.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <mw/models/tx/TransactionChecks.h>
#include <policy/policy.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <script/script.h>
#include <script/standard.h>

#include <algorithm>

namespace {

constexpr unsigned int OWN_NONE = 0;
constexpr unsigned int OWN_WATCH_ONLY = 1;
constexpr unsigned int OWN_SPENDABLE = 2;
const wallet::isminetype OWN_ALL = static_cast<wallet::isminetype>(3);

//! Blocks a generated output waits before it can be spent.
constexpr int GENERATED_MATURITY = 101;

unsigned int Own(wallet::isminetype ownership) { return static_cast<unsigned int>(ownership); }

QString Line(const QString& label, const QString& value) { return "<b>" + label + ":</b> " + value + "<br>"; }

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

} // namespace

QString TransactionDesc::statusText(const interfaces::WalletTx& /* wtx */, const interfaces::WalletTxStatus& status,
                                    bool inMempool, int numBlocks)
{
    if (!status.final) {
        if (status.lock_time < LOCKTIME_THRESHOLD) {
            return tr("Open for %n more block(s)", "", int(int64_t(status.lock_time) - numBlocks));
        }
        return tr("Open until %1").arg(GUIUtil::timestampText(status.lock_time));
    }
    const int depth = status.depth;
    if (depth < 0) return tr("conflicted with a transaction with %1 confirmations").arg(-depth);
    if (depth == 0) {
        QString text = tr("0/unconfirmed, %1").arg(inMempool ? tr("in memory pool") : tr("not in memory pool"));
        if (status.abandoned) text += ", " + tr("abandoned");
        return text;
    }
    if (depth < 6) return tr("%1/unconfirmed").arg(depth);
    return tr("%1 confirmations").arg(depth);
}

bool merchantFromPaymentRequest(const std::string& request, QString& merchant)
{
    static const std::string SHA256_TYPE("\x12\x0bx509+sha256", 13);
    static const std::string SHA1_TYPE("\x12\x09x509+sha1", 11);
    static const std::string COMMON_NAME("\x06\x03\x55\x04\x03", 5);
    if (request.find(SHA256_TYPE) == std::string::npos && request.find(SHA1_TYPE) == std::string::npos) return false;

    const size_t issuer = request.find(COMMON_NAME);
    if (issuer == std::string::npos) return false;
    const size_t subject = request.find(COMMON_NAME, issuer + COMMON_NAME.size());
    if (subject == std::string::npos) return false;

    const size_t tag = subject + COMMON_NAME.size();
    if (tag + 1 >= request.size()) return false;
    const unsigned char kind = static_cast<unsigned char>(request[tag]);
    if (kind != 0x13 && kind != 0x0c) return false;
    // A long-form length byte (0x80 and above) is taken as a plain count, cut at the end like any other.
    const size_t length = static_cast<unsigned char>(request[tag + 1]);
    const size_t start = tag + 2;
    const size_t take = std::min(length, request.size() - start);
    merchant = QString::fromUtf8(request.data() + start, int(take));
    return true;
}

QString TransactionDesc::describeHtml(interfaces::Node& node, interfaces::Wallet& wallet,
                                      const interfaces::WalletTxRow& rec, int unit)
{
    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm orderForm;
    bool inMempool = false;
    int numBlocks = 0;
    const interfaces::WalletTx wtx = wallet.transactionDetails(rec.hash, status, orderForm, inMempool, numBlocks);
    // The wallet no longer holds the transaction (or has processed no block yet): nothing to describe.
    if (!wtx.transaction) return QString();
    const CTransaction& tx = *wtx.transaction;

    const auto amount = [unit](CAmount value) { return MarluneUnits::formatAmountHtml(unit, value); };

    QString strHTML;
    strHTML.reserve(4000);
    strHTML += "<html><font face='verdana, arial, helvetica, sans-serif'>";

    strHTML += Line(tr("Status"), statusText(wtx, status, inMempool, numBlocks));
    strHTML += Line(tr("Date"), wtx.time != 0 ? GUIUtil::timestampText(wtx.time) : QString());

    const CAmount nCredit = wtx.credit;
    const CAmount nDebit = wtx.debit;
    const CAmount nNet = nCredit - nDebit;
    const QString toValue = ValueOf(wtx.value_map, "to");

    // Source
    if (wtx.coinbase) {
        strHTML += Line(tr("Source"), tr("Generated"));
    } else if (!ValueOf(wtx.value_map, "from").isEmpty()) {
        strHTML += Line(tr("From"), GUIUtil::escapeForHtml(ValueOf(wtx.value_map, "from")));
    } else if (nCredit > nDebit) {
        const CTxDestination dest = StringToDestination(rec.address);
        std::string label;
        wallet::isminetype ownership{};
        if (IsValidDestination(dest) && wallet.findAddressBookEntry(dest, &label, &ownership, nullptr)) {
            strHTML += Line(tr("From"), tr("unknown"));
            const QString owner = Own(ownership) == OWN_SPENDABLE ? tr("own address") : tr("watch-only");
            strHTML += "<b>" + tr("To") + ":</b> " + GUIUtil::escapeForHtml(rec.address);
            if (label.empty()) {
                strHTML += " (" + owner + ")";
            } else {
                strHTML += " (" + owner + ", " + tr("label") + ": " + GUIUtil::escapeForHtml(label) + ")";
            }
            strHTML += "<br>";
        }
    }
    if (!toValue.isEmpty()) {
        strHTML += "<b>" + tr("To") + ":</b> ";
        const CTxDestination dest = StringToDestination(toValue.toStdString());
        if (IsValidDestination(dest)) strHTML += LabelPrefix(wallet, dest);
        strHTML += GUIUtil::escapeForHtml(toValue) + "<br>";
    }

    // Amounts
    if (status.maturity_blocks_left > 0 && nCredit == 0) {
        CAmount immature = 0;
        for (const interfaces::WalletTxOut& out : wtx.outputs) immature += wallet.outputCredit(out.output, OWN_ALL);
        strHTML += "<b>" + tr("Credit") + ":</b> ";
        if (status.in_active_chain) {
            strHTML += amount(immature) + " (" + tr("matures in %n more block(s)", "", status.maturity_blocks_left) + ")";
        } else {
            strHTML += "(" + tr("not accepted") + ")";
        }
        strHTML += "<br>";
    } else if (nNet > 0) {
        strHTML += Line(tr("Credit"), amount(nNet));
    } else {
        unsigned int fAllFromMe = OWN_SPENDABLE;
        for (wallet::isminetype own : wtx.input_ownership) fAllFromMe = std::min(fAllFromMe, Own(own));
        unsigned int fAllToMe = OWN_SPENDABLE;
        for (wallet::isminetype own : wtx.output_ownership) fAllToMe = std::min(fAllToMe, Own(own));
        for (wallet::isminetype own : wtx.pegout_ownership) fAllToMe = std::min(fAllToMe, Own(own));

        if (fAllFromMe != OWN_NONE) {
            if (fAllFromMe == OWN_WATCH_ONLY) strHTML += Line(tr("From"), tr("watch-only"));

            const auto toLine = [&](const CTxDestination& dest, const QString& address, unsigned int own) {
                QString line = "<b>" + tr("To") + ":</b> " + LabelPrefix(wallet, dest) + GUIUtil::escapeForHtml(address);
                if (own == OWN_SPENDABLE) {
                    line += " (own address)";
                } else if (own & OWN_WATCH_ONLY) {
                    line += " (watch-only)";
                }
                return line + "<br>";
            };

            for (size_t i = 0; i < wtx.outputs.size(); ++i) {
                const interfaces::WalletTxOut& out = wtx.outputs[i];
                const unsigned int own = i < wtx.output_ownership.size() ? Own(wtx.output_ownership[i]) : OWN_NONE;
                if (own == OWN_SPENDABLE && fAllFromMe == OWN_SPENDABLE) continue;
                CTxDestination dest;
                if (toValue.isEmpty() && out.address.ToDestination(dest)) {
                    strHTML += toLine(dest, QString::fromStdString(DestinationAddrToString(out.address)), own);
                }
                strHTML += Line(tr("Debit"), amount(-out.amount));
                if (own != OWN_NONE) strHTML += Line(tr("Credit"), amount(out.amount));
            }

            for (size_t i = 0; i < wtx.pegouts.size(); ++i) {
                const PegOutCoin& pegout = wtx.pegouts[i];
                const unsigned int own = i < wtx.pegout_ownership.size() ? Own(wtx.pegout_ownership[i]) : OWN_NONE;
                if (own == OWN_SPENDABLE && fAllFromMe == OWN_SPENDABLE) continue;
                CTxDestination dest;
                if (DestinationFromScript(pegout.GetScriptPubKey(), dest)) {
                    strHTML += toLine(dest, QString::fromStdString(DestinationToString(dest)), own);
                }
                strHTML += Line(tr("Debit"), amount(-pegout.GetAmount()));
                if (own != OWN_NONE) strHTML += Line(tr("Credit"), amount(pegout.GetAmount()));
            }

            if (fAllToMe != OWN_NONE) {
                const CAmount nChange = wtx.change;
                const CAmount nValue = nCredit - nChange;
                strHTML += Line(tr("Credit"), amount(nCredit));
                strHTML += Line(tr("Change"), amount(nChange));
                strHTML += Line(tr("Total debit"), amount(-nValue));
                strHTML += Line(tr("Total credit"), amount(nValue));
            }

            if (wtx.fee > 0) strHTML += Line(tr("Transaction fee"), amount(-wtx.fee));
        } else {
            for (size_t i = 0; i < wtx.inputs.size(); ++i) {
                if (i < wtx.input_ownership.size() && Own(wtx.input_ownership[i]) != OWN_NONE) {
                    strHTML += Line(tr("Debit"), amount(-wallet.inputDebit(wtx.inputs[i], OWN_ALL)));
                }
            }
            for (size_t i = 0; i < wtx.outputs.size(); ++i) {
                if (i < wtx.output_ownership.size() && Own(wtx.output_ownership[i]) != OWN_NONE) {
                    strHTML += Line(tr("Credit"), amount(wallet.outputCredit(wtx.outputs[i].output, OWN_ALL)));
                }
            }
            for (size_t i = 0; i < wtx.pegouts.size(); ++i) {
                if (i < wtx.pegout_ownership.size() && Own(wtx.pegout_ownership[i]) != OWN_NONE) {
                    strHTML += Line(tr("Credit"), amount(wtx.pegouts[i].GetAmount()));
                }
            }
        }
    }
    strHTML += Line(tr("Net amount"), MarluneUnits::formatAmountHtml(unit, nNet, true));

    // Message and comment
    const QString message = ValueOf(wtx.value_map, "message");
    if (!message.isEmpty()) strHTML += "<br><b>" + tr("Message") + ":</b><br>" + GUIUtil::escapeForHtml(message, true) + "<br>";
    const QString comment = ValueOf(wtx.value_map, "comment");
    if (!comment.isEmpty()) strHTML += "<br><b>" + tr("Comment") + ":</b><br>" + GUIUtil::escapeForHtml(comment, true) + "<br>";

    strHTML += Line(tr("Transaction ID"), QString::fromStdString(rec.hash.ToText()));
    if (!tx.vin.empty() || !tx.vout.empty()) {
        strHTML += "<b>" + tr("Transaction total size") + ":</b> " + QString::number(tx.SerializedSize()) + " bytes<br>";
        strHTML += "<b>" + tr("Transaction virtual size") + ":</b> " + QString::number(VirtualTxSize(tx, 0)) + " bytes<br>";
    }
    if (tx.HasMWEBTransaction()) {
        strHTML += Line(tr("Transaction MWEB weight"), QString::number(MwebWeight(tx.mweb_transaction->GetBody())));
    }
    strHTML += Line(tr("Component index"), QString::fromStdString(rec.index_text));

    // Order form
    for (const auto& [key, value] : orderForm) {
        if (key == "Message") {
            strHTML += "<br><b>" + tr("Message") + ":</b><br>" + GUIUtil::escapeForHtml(value, true) + "<br>";
        }
        if (key == "PaymentRequest") {
            QString merchant;
            if (merchantFromPaymentRequest(value, merchant)) {
                strHTML += Line(tr("Merchant"), GUIUtil::escapeForHtml(merchant) + tr(" (Certificate was not verified)"));
            }
        }
    }

    if (wtx.coinbase) {
        strHTML += "<br>" +
                   tr("Generated coins must mature %1 blocks before they can be spent. When you generated this block, it "
                      "was broadcast to the network to be added to the block chain. If it fails to get into the chain, "
                      "its state will change to \"not accepted\" and it won't be spendable. This may occasionally happen "
                      "if another node generates a block within a few seconds of yours.")
                       .arg(QString::number(GENERATED_MATURITY)) +
                   "<br>";
    }

    // Debug information
    if (node.enabledLogCategories() != 0) {
        const auto flag = [](bool set) { return set ? tr("true") : tr("false"); };
        strHTML += "<hr><br>" + tr("Debug information") + "<br><br>";
        for (const CTxInput& input : wtx.inputs) {
            if (Own(wallet.inputOwnership(input)) != OWN_NONE) {
                strHTML += Line(tr("Debit"), amount(-wallet.inputDebit(input, OWN_ALL)));
            }
        }
        for (const interfaces::WalletTxOut& out : wtx.outputs) {
            if (Own(wallet.outputOwnership(out.output)) != OWN_NONE) {
                strHTML += Line(tr("Credit"), amount(wallet.outputCredit(out.output, OWN_ALL)));
            }
        }

        strHTML += "<br><b>" + tr("Transaction") + ":</b><br>";
        strHTML += GUIUtil::escapeForHtml(wallet.rowText(rec), true);

        strHTML += "<br><b>" + tr("Inputs") + ":</b><ul>";
        for (const CTxInput& input : wtx.inputs) {
            strHTML += "<li>";
            CTxOutput prev{COutPoint{}, CTxOut{}};
            bool found = node.unspentOutputFor(input.GetIndex(), prev);
            if (!found && input.IsMWEB()) {
                prev = CTxOutput(input.ToMWEB());
                found = true;
            }
            if (found) {
                CTxDestination dest;
                if (wallet.outputDestination(prev, dest)) {
                    strHTML += LabelPrefix(wallet, dest) + QString::fromStdString(DestinationToString(dest));
                }
                strHTML += " " + tr("Amount") + "=" + amount(wallet.outputAmount(prev));
            }
            const unsigned int own = Own(wallet.inputOwnership(input));
            strHTML += " IsMine=" + flag(own & OWN_SPENDABLE) + " IsWatchOnly=" + flag(own & OWN_WATCH_ONLY) + "</li>";
        }
        strHTML += "</ul>";

        strHTML += "<br><b>" + tr("Outputs") + ":</b><ul>";
        for (const interfaces::WalletTxOut& out : wtx.outputs) {
            strHTML += "<li>";
            CTxDestination dest;
            if (out.address.ToDestination(dest)) {
                strHTML += LabelPrefix(wallet, dest) + QString::fromStdString(DestinationToString(dest));
            }
            strHTML += " " + tr("Amount") + "=" + amount(wallet.outputAmount(out.output));
            const unsigned int own = Own(wallet.outputOwnership(out.output));
            strHTML += " IsMine=" + flag(own & OWN_SPENDABLE) + " IsWatchOnly=" + flag(own & OWN_WATCH_ONLY) + "</li>";
        }
        strHTML += "</ul>";
    }

    strHTML += "</font></html>";
    return strHTML;
}
