#include <qt/coincontroltreewidget.h>

#include <QDialog>
#include <QKeyEvent>
#include <QTreeWidgetItem>

CoinControlTreeWidget::CoinControlTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

void CoinControlTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        event->ignore();
        if (QTreeWidgetItem* item = currentItem()) {
            // A partly ticked group becomes ticked.
            item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Taken here: passed on, the dialog's own Escape handling would turn the result into "rejected".
        event->accept();
        for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) {
            if (QDialog* dialog = qobject_cast<QDialog*>(widget)) {
                dialog->done(QDialog::Accepted);
                break;
            }
        }
        return;
    }
    QTreeWidget::keyPressEvent(event);
}
