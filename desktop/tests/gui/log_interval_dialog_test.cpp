// The interval dialog of the logs: its defaults, how each editor pushes
// the other, and what a choice hands back.
#include "logs/log_interval_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

class LogIntervalDialogTest : public QObject {
    Q_OBJECT

private:
    static QDateTimeEdit* Editor(LogIntervalDialog& dialog, const char* name)
    {
        return dialog.findChild<QDateTimeEdit*>(name);
    }

    // Runs SelectInterval while step, then the given button, act on the
    // open dialog.
    static bool Select(LogIntervalDialog& dialog, QDialogButtonBox::StandardButton button,
                       const std::function<void()>& step, QDateTime& start, QDateTime& end, bool& realTime)
    {
        QTimer::singleShot(0, &dialog, [&dialog, button, step] {
            step();
            dialog.findChild<QDialogButtonBox*>("button_box_")->button(button)->click();
        });
        return dialog.SelectInterval(start, end, realTime);
    }

private slots:
    void EditorsStartOnTheLastHourAndPushEachOther()
    {
        LogIntervalDialog dialog(nullptr);
        QDateTimeEdit* start = Editor(dialog, "start_date_edit_");
        QDateTimeEdit* end = Editor(dialog, "end_date_edit_");
        QVERIFY(qAbs(end->dateTime().secsTo(QDateTime::currentDateTime())) < 5);
        QCOMPARE(start->dateTime().secsTo(end->dateTime()), 3600);

        const QDateTime later = end->dateTime().addDays(1);
        start->setDateTime(later);
        QCOMPARE(end->dateTime(), later.addSecs(3600));
        const QDateTime earlier = start->dateTime().addDays(-3);
        end->setDateTime(earlier);
        QCOMPARE(start->dateTime(), earlier.addSecs(-3600));
    }

    void RealTimeDisablesTheInterval()
    {
        LogIntervalDialog dialog(nullptr);
        auto* realTime = dialog.findChild<QCheckBox*>("real_time_check_box_");
        realTime->setChecked(true);
        for (const char* name : {"start_label_", "end_label_", "start_date_edit_", "end_date_edit_"})
            QVERIFY(!dialog.findChild<QWidget*>(name)->isEnabled());
        realTime->setChecked(false);
        for (const char* name : {"start_label_", "end_label_", "start_date_edit_", "end_date_edit_"})
            QVERIFY(dialog.findChild<QWidget*>(name)->isEnabled());
    }

    // A window that can be resized gets the window manager's resize bar,
    // drawn in its own light colours along the dark dialog's bottom edge.
    // Fixed, it still holds every field at its full size.
    void FixedInSizeWithEveryFieldWhole()
    {
        LogIntervalDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.size(), dialog.minimumSize());
        for (auto* field : dialog.findChildren<QWidget*>()) {
            if (!field->isWindow() && field->isVisible())
                QVERIFY2(field->width() >= field->minimumSizeHint().width(), qPrintable(field->objectName()));
        }
    }

    void ChoicesComeBackOnlyWhenAccepted()
    {
        QDateTime start(QDate(2000, 1, 1), QTime(0, 0));
        QDateTime end = start;
        bool realTime = false;
        {
            LogIntervalDialog dialog(nullptr);
            QVERIFY(!Select(dialog, QDialogButtonBox::Cancel, [] {}, start, end, realTime));
            QCOMPARE(start, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        }
        {
            LogIntervalDialog dialog(nullptr);
            QVERIFY(Select(
                dialog, QDialogButtonBox::Ok,
                [&dialog] { dialog.findChild<QCheckBox*>("real_time_check_box_")->setChecked(true); }, start, end,
                realTime));
            QVERIFY(realTime);
        }
        {
            // Set without the editors' adjustments: handed back swapped.
            LogIntervalDialog dialog(nullptr);
            const QDateTime a(QDate(2026, 5, 1), QTime(12, 0));
            const QDateTime b(QDate(2026, 5, 1), QTime(10, 0));
            QVERIFY(Select(
                dialog, QDialogButtonBox::Ok,
                [&dialog, a, b] {
                    QDateTimeEdit* startEdit = Editor(dialog, "start_date_edit_");
                    QDateTimeEdit* endEdit = Editor(dialog, "end_date_edit_");
                    const QSignalBlocker blockStart(startEdit);
                    const QSignalBlocker blockEnd(endEdit);
                    startEdit->setDateTime(a);
                    endEdit->setDateTime(b);
                },
                start, end, realTime));
            QVERIFY(!realTime);
            QCOMPARE(start, b);
            QCOMPARE(end, a);
        }
    }

    // By keys alone: the start date has the keyboard first and Tab follows
    // the form; Escape answers as Cancel does and Enter as OK.
    void KeysAnswerTheDialog()
    {
        QDateTime start(QDate(2000, 1, 1), QTime(0, 0));
        QDateTime end = start;
        bool realTime = false;
        {
            LogIntervalDialog dialog(nullptr);
            QStringList order;
            QTimer::singleShot(0, &dialog, [&dialog, &order] {
                QVERIFY(QTest::qWaitForWindowActive(&dialog));
                // A date editor's Tab first walks its own sections: each
                // widget is noted once, where the keyboard first reaches it.
                for (int step = 0; step < 20; ++step) {
                    QWidget* focused = QApplication::focusWidget();
                    const QString seen = focused ? focused->accessibleName() + QLatin1Char('/') + focused->objectName()
                                                 : QString();
                    if (order.isEmpty() || order.last() != seen)
                        order << seen;
                    QTest::keyClick(focused, Qt::Key_Tab);
                }
                QTest::keyClick(Editor(dialog, "start_date_edit_"), Qt::Key_Escape);
            });
            QVERIFY(!dialog.SelectInterval(start, end, realTime));
            QCOMPARE(order.mid(0, 3), (QStringList{"Start date/start_date_edit_", "End date/end_date_edit_",
                                                   "/real_time_check_box_"}));
            QCOMPARE(start, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        }
        {
            LogIntervalDialog dialog(nullptr);
            QTimer::singleShot(0, &dialog, [&dialog] {
                QVERIFY(QTest::qWaitForWindowActive(&dialog));
                QTest::keyClick(Editor(dialog, "end_date_edit_"), Qt::Key_Return);
            });
            QVERIFY(dialog.SelectInterval(start, end, realTime));
            QCOMPARE(start.secsTo(end), 3600);
        }
    }
};

QTEST_MAIN(LogIntervalDialogTest)
#include "log_interval_dialog_test.moc"
