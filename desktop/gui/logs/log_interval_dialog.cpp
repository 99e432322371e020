#include "logs/log_interval_dialog.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

constexpr int kHourSeconds = 3600;

// A screen reader reads the editor by its label's words.
QDateTimeEdit* MakeEditor(QWidget* parent, const char* name, const QString& label)
{
    auto* editor = new QDateTimeEdit(parent);
    editor->setObjectName(QLatin1String(name));
    editor->setAccessibleName(label);
    editor->setCalendarPopup(true);
    editor->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return editor;
}

}  // namespace

LogIntervalDialog::LogIntervalDialog(QWidget* parent) : QDialog(parent), form(std::make_unique<Form>())
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("LogIntervalDialog"));
    setWindowTitle(tr("Consult logs during interval"));
    setWindowModality(Qt::WindowModal);
    setModal(true);

    form->verticalLayout = new QVBoxLayout(this);
    form->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    form->formLayout = new QFormLayout();
    form->formLayout->setObjectName(QStringLiteral("formLayout"));
    form->startLabel = new QLabel(tr("Start date"), this);
    form->startLabel->setObjectName(QStringLiteral("start_label_"));
    form->startEdit = MakeEditor(this, "start_date_edit_", form->startLabel->text());
    form->endLabel = new QLabel(tr("End date"), this);
    form->endLabel->setObjectName(QStringLiteral("end_label_"));
    form->endEdit = MakeEditor(this, "end_date_edit_", form->endLabel->text());
    form->realTime = new QCheckBox(tr("Keep watching logs in real time"), this);
    form->realTime->setObjectName(QStringLiteral("real_time_check_box_"));
    form->formLayout->addRow(form->startLabel, form->startEdit);
    form->formLayout->addRow(form->endLabel, form->endEdit);
    form->formLayout->addRow(form->realTime);
    form->buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->buttons->setObjectName(QStringLiteral("button_box_"));
    form->verticalLayout->addLayout(form->formLayout);
    form->verticalLayout->addWidget(form->buttons);
    // Not resizable, so the window manager puts no resize bar of its own
    // colours under the dark dialog; larger only where the fields need it.
    setFixedSize(minimumSizeHint().expandedTo(QSize(285, 150)));

    SetDefaultInterval();

    connect(form->buttons, &QDialogButtonBox::accepted, this, &LogIntervalDialog::HandleAccepted);
    connect(form->buttons, &QDialogButtonBox::rejected, this, &LogIntervalDialog::HandleRejected);
    connect(form->startEdit, &QDateTimeEdit::dateTimeChanged, this, &LogIntervalDialog::StartDateChanged);
    connect(form->endEdit, &QDateTimeEdit::dateTimeChanged, this, &LogIntervalDialog::EndDateChanged);
    connect(form->realTime, &QCheckBox::toggled, this, &LogIntervalDialog::RealTimeToggled);
    RealTimeToggled(form->realTime->isChecked());
}

LogIntervalDialog::~LogIntervalDialog() = default;

void LogIntervalDialog::SetDefaultInterval()
{
    const QDateTime now = QDateTime::currentDateTime();
    form->endEdit->setDateTime(now);
    form->startEdit->setDateTime(now.addSecs(-kHourSeconds));
}

void LogIntervalDialog::NormalizeInterval()
{
    const QDateTime start = form->startEdit->dateTime();
    const QDateTime end = form->endEdit->dateTime();
    if (start <= end)
        return;
    const QSignalBlocker blockStart(form->startEdit);
    const QSignalBlocker blockEnd(form->endEdit);
    form->startEdit->setDateTime(end);
    form->endEdit->setDateTime(start);
}

bool LogIntervalDialog::SelectInterval(QDateTime& start, QDateTime& end, bool& real_time)
{
    if (exec() != QDialog::Accepted)
        return false;
    real_time = form->realTime->isChecked();
    start = form->startEdit->dateTime();
    end = form->endEdit->dateTime();
    return true;
}

void LogIntervalDialog::HandleAccepted()
{
    if (!form->realTime->isChecked())
        NormalizeInterval();
    emit IntervalConfirmed(form->startEdit->dateTime(), form->endEdit->dateTime());
    accept();
}

void LogIntervalDialog::HandleRejected()
{
    reject();
}

void LogIntervalDialog::StartDateChanged(QDateTime value)
{
    if (value > form->endEdit->dateTime())
        form->endEdit->setDateTime(value.addSecs(kHourSeconds));
}

void LogIntervalDialog::EndDateChanged(QDateTime value)
{
    if (value < form->startEdit->dateTime())
        form->startEdit->setDateTime(value.addSecs(-kHourSeconds));
}

void LogIntervalDialog::RealTimeToggled(bool checked)
{
    for (QWidget* widget : {static_cast<QWidget*>(form->startLabel), static_cast<QWidget*>(form->endLabel),
                            static_cast<QWidget*>(form->startEdit), static_cast<QWidget*>(form->endEdit)})
        widget->setEnabled(!checked);
}
