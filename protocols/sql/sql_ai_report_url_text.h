#pragma once

#include <QString>

// URLs as logs and error texts may show them: keys often travel as user
// information or in the query (`?key=`).
namespace SqlAiReportUrlText {

// The URL without user information and with every query value replaced by
// "***"; the fragment is dropped.
QString Masked(const QString& url);

}  // namespace SqlAiReportUrlText
