// The options dialog: every editable widget is bound to a row of the options
// model and written back only on OK; proxy addresses are checked and restart
// warnings shown in a red status line.
#ifndef VORN_QT_OPTIONSDIALOG_H
#define VORN_QT_OPTIONSDIALOG_H

#include <QDialog>
#include <QValidator>

class OptionsModel;
class QDataWidgetMapper;

namespace Ui {
class OptionsDialog;
}

/** Accepts a numeric IPv4 or IPv6 proxy address (a port may follow); never a host name. */
class ProxyAddressValidator : public QValidator
{
    Q_OBJECT

public:
    explicit ProxyAddressValidator(QObject* parent);

    State validate(QString& input, int& pos) const override;
};

class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    /** The MWEB features setting shows only where offer_mweb_features (the node runs with -debug). */
    OptionsDialog(QWidget* parent, bool enable_wallet, bool offer_mweb_features);
    ~OptionsDialog() override;

    enum Tab {
        MainTab,
        NetworkTab,
    };

    void attachOptionsModel(OptionsModel* model);
    void openTab(Tab tab);

protected:
    /** Opens at least as large as its tabs ask (a large font needs more than the form's size). */
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void setOkButtonState(bool fState);
    void on_resetButton_clicked();
    void on_openMarluneConfButton_clicked();
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_hideTrayIcon_stateChanged(int fState);

    void togglePruneWarning(bool enabled);
    void showRestartWarning(bool fPersistent = false);
    void clearStatusLabel();
    void updateProxyValidationState();
    void updateDefaultProxyNets();

private:
    void mapWidgetsToRows();
    void fillLanguageList();

    Ui::OptionsDialog* const ui;
    OptionsModel* m_model{nullptr};
    QDataWidgetMapper* m_mapper{nullptr};
};

#endif // VORN_QT_OPTIONSDIALOG_H
