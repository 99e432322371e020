#pragma once

#include <QDateTime>
#include <QDialog>

#include <memory>

class QCheckBox;
class QDateTimeEdit;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QVBoxLayout;

// Chooses the interval of the logs to read, or to keep watching them live.
class LogIntervalDialog : public QDialog {
    Q_OBJECT

public:
    explicit LogIntervalDialog(QWidget* parent);
    ~LogIntervalDialog() override;

    // Runs the dialog; on acceptance fills the three arguments and answers
    // true, otherwise leaves them untouched.
    bool SelectInterval(QDateTime& start, QDateTime& end, bool& real_time);

signals:
    void IntervalConfirmed(QDateTime start, QDateTime end);

private slots:
    void HandleAccepted();
    void HandleRejected();
    void StartDateChanged(QDateTime value);
    void EndDateChanged(QDateTime value);
    void RealTimeToggled(bool checked);

private:
    struct Form {
        QVBoxLayout* verticalLayout;
        QFormLayout* formLayout;
        QLabel* startLabel;
        QDateTimeEdit* startEdit;
        QLabel* endLabel;
        QDateTimeEdit* endEdit;
        QCheckBox* realTime;
        QDialogButtonBox* buttons;
    };

    void SetDefaultInterval();
    void NormalizeInterval();

    std::unique_ptr<Form> form;
};
