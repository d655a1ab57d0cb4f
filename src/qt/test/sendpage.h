// The send page over a wallet of its own on the regtest node, and a watcher
// that answers the modal boxes the page opens.
#ifndef VORN_QT_TEST_SENDPAGE_H
#define VORN_QT_TEST_SENDPAGE_H

#include <qt/platformstyle.h>
#include <qt/sendcoinsdialog.h>
#include <qt/sendcoinsentry.h>
#include <qt/test/modalanswer.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <uint256.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QMessageBox>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace send_test {

using qt_test::ModalAnswerer;

/** What a message box showed. */
struct BoxText {
    QString title;
    QString text;
    QString informative;
    QString detailed;
    QString yes_caption;
};

inline BoxText ReadBox(QMessageBox* box)
{
    // The texts as read: without the zero-width spaces at which long addresses wrap.
    const QChar break_point(0x200B);
    BoxText seen{box->windowTitle(), box->text().remove(break_point), box->informativeText().remove(break_point),
                 box->detailedText(), {}};
    if (QAbstractButton* yes = box->button(QMessageBox::Yes)) seen.yes_caption = yes->text();
    return seen;
}

/** Presses the button once it is enabled; false while the countdown runs. */
inline bool PressWhenEnabled(QMessageBox* box, QMessageBox::StandardButton which)
{
    QAbstractButton* button = box->button(which);
    if (!button || !button->isEnabled()) return false;
    button->click();
    return true;
}

struct Message {
    QString title;
    QString text;
    unsigned int style;
};

/** A send page attached to a wallet of its own (with client and options models). */
struct SendPage {
    /** before_page runs once the case's settings store is in place, before the page reads it. */
    explicit SendPage(const std::string& stem, const SecureString& passphrase = {},
                      const std::function<void(interfaces::ForwardingWallet&)>& before_model = {},
                      const std::function<void()>& before_page = {}, uint64_t wallet_flags = 0)
        : wallet(stem, passphrase, before_model, wallet_flags)
    {
        if (before_page) before_page();
        attach();
    }
    /** A page over a wallet made elsewhere (a watch-only one, for instance). */
    void attach()
    {
        page = std::make_unique<SendCoinsDialog>(style.get());
        QObject::connect(page.get(), &SendCoinsDialog::message, [this](const QString& title, const QString& text,
                                                                        unsigned int style_word) {
            messages.push_back({title, text, style_word});
        });
        QObject::connect(page.get(), &SendCoinsDialog::coinsSent, [this](const uint256& txid) { sent.push_back(txid); });
        page->attachClientModel(&wallet.client);
        page->attachWalletModel(wallet.model.get());
    }
    /** The entries of the list that are not being removed, in order. */
    std::vector<SendCoinsEntry*> Entries() const
    {
        std::vector<SendCoinsEntry*> entries;
        QLayout* layout = page->findChild<QLayout*>("entries");
        for (int i = 0; layout && i < layout->count(); ++i) {
            auto* entry = qobject_cast<SendCoinsEntry*>(layout->itemAt(i)->widget());
            if (entry && !entry->isHidden()) entries.push_back(entry);
        }
        return entries;
    }
    template <typename T>
    T* Child(const char* name) const
    {
        return page->findChild<T*>(name);
    }

    std::unique_ptr<const PlatformStyle> style{PlatformStyle::forPlatform("other")};
    qt_test::WalletCase wallet;
    std::unique_ptr<SendCoinsDialog> page;
    std::vector<Message> messages;
    std::vector<uint256> sent;
};

} // namespace send_test

#endif // VORN_QT_TEST_SENDPAGE_H
