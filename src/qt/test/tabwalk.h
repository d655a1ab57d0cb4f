// Keyboard walks through a window: the widgets Tab (or Shift+Tab) visits, by
// name, and the Alt letters of buttons and actions.
#ifndef VORN_QT_TEST_TABWALK_H
#define VORN_QT_TEST_TABWALK_H

#include <qt/amountfield.h>
#include <qt/test/util.h>

#include <QApplication>
#include <QChar>
#include <QComboBox>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tab_walk {

/**
 * The name of the Tab stop that holds the focus widget: the nearest named
 * widget ("(none)" without focus); inside an amount field ":amount" or ":unit"
 * tells its two parts apart.
 */
inline std::string StopName(QWidget* focus)
{
    if (!focus) return "(none)";
    QWidget* named = focus;
    while (named && named->objectName().isEmpty()) named = named->parentWidget();
    if (!named) return "(unnamed)";
    std::string name = named->objectName().toStdString();
    if (auto* amount = qobject_cast<MarluneAmountField*>(named)) {
        bool in_unit = false;
        for (QWidget* w = focus; w && w != amount; w = w->parentWidget()) in_unit |= qobject_cast<QComboBox*>(w) != nullptr;
        name += in_unit ? ":unit" : ":amount";
    }
    return name;
}

/** Shows the window active and puts the focus on start (by Tab, as a user reaches it). */
inline bool Begin(QWidget* window, QWidget* start)
{
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowExposed(window)) return false;
    start->setFocus(Qt::TabFocusReason);
    return qt_test::WaitFor([&] { return start->hasFocus(); });
}

/** The stops seen from the current focus on while Tab (forward) or Shift+Tab is pressed steps times; the start first. */
inline std::vector<std::string> Walk(size_t steps, bool forward = true)
{
    std::vector<std::string> seen;
    for (size_t i = 0; i <= steps; ++i) {
        QWidget* focus = QApplication::focusWidget();
        seen.push_back(StopName(focus));
        if (!focus || i == steps) break;
        if (forward) {
            QTest::keyClick(focus, Qt::Key_Tab);
        } else {
            QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
        }
    }
    return seen;
}

/**
 * Walks from the first stop of the order (which has the focus) once round in
 * both directions: forward it must meet every stop in order and come back to
 * the first, backward the same in reverse.
 */
inline void ExpectLoop(const std::vector<std::string>& order)
{
    ASSERT_FALSE(order.empty());
    ASSERT_EQ(StopName(QApplication::focusWidget()), order.front());
    std::vector<std::string> forward = order;
    forward.push_back(order.front());
    EXPECT_EQ(Walk(order.size(), true), forward);
    std::vector<std::string> backward{order.front()};
    for (size_t i = order.size(); i-- > 0;) backward.push_back(order[i]);
    EXPECT_EQ(Walk(order.size(), false), backward);
}

/** The Alt letter of a text with a mnemonic ("&Cancel": 'c'); a null character without one. */
inline QChar MnemonicLetter(const QString& text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != '&') continue;
        if (text.at(i + 1) == '&') {
            ++i;
            continue;
        }
        return text.at(i + 1).toLower();
    }
    return QChar();
}

} // namespace tab_walk

#endif // VORN_QT_TEST_TABWALK_H
