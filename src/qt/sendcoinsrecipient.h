// One payment recipient of the GUI: what an entry of the send page, a payment
// URI, the receive page and a stored payment request carry.
#ifndef VORN_QT_SENDCOINSRECIPIENT_H
#define VORN_QT_SENDCOINSRECIPIENT_H

#include <amount.h>

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class ReserveDestination;

/** What a recipient pays: an ordinary output, a peg-in to MWEB or a peg-out from it. */
enum class RecipientPegKind : int32_t {
    Ordinary = 0,
    PegIn = 1,
    PegOut = 2,
};

/** A plain value type, copied whole between dialogs, models and signals. */
class SendCoinsRecipient
{
public:
    static constexpr int32_t CURRENT_VERSION = 1;

    QString address;
    QString label;
    CAmount amount{0};
    QString message;
    //! The serialized payment request, kept so that a stored request is written back unchanged.
    std::string paymentRequestBytes;
    //! The authenticated merchant of a payment request.
    QString merchantText;
    RecipientPegKind pegKind{RecipientPegKind::Ordinary};
    bool subtractFee{false};
    //! The key-pool destination a peg-out pays to, held until the send is committed.
    std::shared_ptr<ReserveDestination> reservedDestination;
    int32_t version{CURRENT_VERSION};
};
Q_DECLARE_METATYPE(SendCoinsRecipient)

#endif // VORN_QT_SENDCOINSRECIPIENT_H
