// The payment-URI codec: "vorn:" followed by an address and the optional
// query items amount, label and message.
#include <chainparams.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/sendcoinsrecipient.h>

#include <QList>
#include <QPair>
#include <QUrl>
#include <QUrlQuery>

namespace GUIUtil {

// Builds the URI from the address and the items that are set; an amount of 0 and empty texts are
// left out. The address is not checked.
QString makePaymentUri(const SendCoinsRecipient& info)
{
    const QString bech32_prefix = QString::fromStdString(Params().Bech32HRP()) + QString("1");
    QString uri = QString("vorn:");
    // Bech32 reads the same in either case but not mixed, so the whole address is raised. Other
    // address forms may depend on case and stay as they are.
    uri += info.address.startsWith(bech32_prefix, Qt::CaseSensitive) ? info.address.toUpper() : info.address;

    int items = 0;
    // The count grows with each call, so the first item written gets "?" and later ones "&",
    // whichever items are left out: with no amount, a label starts with "?label=".
    const auto separator = [&items]() { return QString(items++ == 0 ? "?" : "&"); };
    if (info.amount != 0) {
        uri += separator() + QString("amount=") +
               MarluneUnits::formatAmount(MarluneUnits::WholeCoin, info.amount, false, SeparatorStyle::Omit);
    }
    if (!info.label.isEmpty()) {
        uri += separator() + QString("label=") + QString::fromLatin1(QUrl::toPercentEncoding(info.label));
    }
    if (!info.message.isEmpty()) {
        uri += separator() + QString("message=") + QString::fromLatin1(QUrl::toPercentEncoding(info.message));
    }
    return uri;
}

// Returns false on a malformed URI and leaves *out untouched then. The address itself is not
// validated; the caller does that. QUrl lowers the scheme, so "VORN:" passes.
bool parsePaymentUri(const QUrl& uri, SendCoinsRecipient* out)
{
    if (!uri.isValid() || uri.scheme() != QString("vorn")) return false;

    SendCoinsRecipient recipient;
    recipient.address = uri.path(QUrl::FullyDecoded);
    if (recipient.address.endsWith('/')) recipient.address.chop(1);
    recipient.amount = 0;

    // Values are read fully decoded: the builder percent-encodes every
    // reserved character, so "&", "=", "#" and "%" of a label come back.
    const QList<QPair<QString, QString>> items = QUrlQuery(uri).queryItems(QUrl::FullyDecoded);
    for (const auto& [raw_key, value] : items) {
        QString key = raw_key;
        bool required = false;
        // "req-label" is read like "label", while an unknown "req-x" rejects the URI and a plain
        // unknown "x" is ignored. Of repeated keys the last one counts.
        if (key.startsWith(QString("req-"), Qt::CaseSensitive)) {
            key.remove(0, 4);
            required = true;
        }
        if (key == QString("label")) {
            recipient.label = value;
        } else if (key == QString("message")) {
            recipient.message = value;
        } else if (key == QString("amount")) {
            // An empty amount is no error and leaves the value as it was, 0 at the start.
            if (!value.isEmpty() && !MarluneUnits::parseAmount(MarluneUnits::WholeCoin, value, &recipient.amount)) {
                return false;
            }
        } else if (required) {
            return false;
        }
    }
    // A null out is allowed: the call then just tests the URI.
    if (out) *out = recipient;
    return true;
}

bool parsePaymentUri(const QString& uri, SendCoinsRecipient* out)
{
    return parsePaymentUri(QUrl(uri, QUrl::TolerantMode), out);
}

} // namespace GUIUtil
