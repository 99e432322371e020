#pragma once

#include "report_options.h"
#include "verdict.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <utility>

namespace AiReport {

// The analysis values that Builder::SignalCounts counts, as facts worded from them cite them.
inline const QString kReportingSignalsSource = QStringLiteral("signals(perTagStats,schema.missingTags).reporting");
inline const QString kTotalSignalsSource = QStringLiteral("signals(perTagStats,schema.missingTags).total");

// Builds one report document from one analysis result. Internal to the report
// document: it lives for a single build, keeps the analysis and the options by
// reference, and records every time and count it words as a fact.
class Builder {
public:
    Builder(const QJsonObject& analysis, const Options& options);
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // State.
    const QString& Language() const { return language_; }
    const QLocale& Locale() const { return locale_; }
    const QString& Status() const { return status_; }
    bool BaselineVerified() const { return baselineVerified_; }
    AiReport::Verdict CurrentVerdict() const { return verdict_; }
    const QList<int>& Order() const { return order_; }
    const QJsonArray& Facts() const { return facts_; }

    // Facts, paths and time helpers.
    QString Fact(const QString& text, const QString& source, const QJsonValue& value);
    QString Count(const QString& source, qint64 count);
    QJsonValue Resolve(const QString& path) const;
    QString When(const QString& path);
    QString Clock(qint64 ms) const;
    QString FullClock(const QString& text) const;
    std::pair<qint64, qint64> PeriodMs() const;
    bool HasPeriod() const;
    std::pair<int, int> SignalCounts(QStringList* withoutReadings = nullptr) const;
    QString Name(const QString& tag) const;
    QString Unit(const QString& tag) const;

    // Event phrases; i is an index into the analysis array "events".
    QString EventPath(int i, const QString& key) const;
    QJsonObject Excursion(int i) const;
    bool OutsideRange(int i) const;
    QString LeadingTag(int i) const;
    bool HasExcursion(int i) const;
    bool HasSeveralDepartures(int i) const;
    qint64 StepSeconds() const;
    QString Duration(const QString& path);
    QString RunDuration(const QString& path, qint64 gapSeconds);
    QString GapNote(const QString& path, bool asSentence);
    std::pair<QString, QString> StartAndDuration(int i);
    QString SeveralDepartures(int i, bool withName);
    QString NameList(QStringList names) const;

    // Incident cards and the pieces several sections share.
    QJsonObject Card(int i);
    QString AndMore(qint64 count) const;
    QString NoReadingsFor(const QString& duration) const;
    QString IncidentColor(int i) const;
    QList<int> NotableSpikes() const;
    QString DepartureList(int i);

    // The whole document, then its sections.
    QJsonObject Build();
    QString Sentence();
    QString Action() const;
    QString Spikes();
    QString Trust();
    QJsonObject Timeline() const;
    QString TimelineText();
    QString Comparison();
    QJsonArray Detail() const;
    QJsonObject SignalSection() const;
    QJsonObject IncidentSection() const;
    QJsonObject MethodSection() const;

private:
    // The text of the report language among its three variants.
    QString Text(const char* english, const char* portuguese, const char* spanish) const;
    QJsonObject Event(int i) const;
    QJsonValue EventValue(int i, const QString& key) const;
    // How far a signal went, in the report locale: one decimal below 10.
    QString TimesText(double times) const;
    QStringList SignalNames() const;
    QJsonObject Labels() const;

    const QJsonObject& analysis_;
    const Options& options_;
    QString language_;
    QLocale locale_;
    QJsonArray events_;
    QString status_;
    bool baselineVerified_ = false;
    AiReport::Verdict verdict_ = AiReport::Verdict::AllNormal;
    QList<int> order_;
    QJsonArray facts_;
};

}  // namespace AiReport

namespace AiReport {

// A duration rounded to the data step (from 300 s on), worded "about %1" when
// approximate or when rounding changed it; whole hours below 48 h as "%1 hours".
QString FormatRoundedDuration(qint64 seconds, qint64 stepSeconds, const QString& language, bool approximate);

}  // namespace AiReport
