// The output tree of the coin control dialog: Space ticks or unticks the
// current row, Escape closes the dialog.
#ifndef VORN_QT_COINCONTROLTREEWIDGET_H
#define VORN_QT_COINCONTROLTREEWIDGET_H

#include <QTreeWidget>

QT_BEGIN_NAMESPACE
class QKeyEvent;
class QWidget;
QT_END_NAMESPACE

class CoinControlTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CoinControlTreeWidget(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

#endif // VORN_QT_COINCONTROLTREEWIDGET_H
