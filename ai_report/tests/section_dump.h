#pragma once

#include "builder.h"

#include <QJsonObject>

namespace AiReportTest {

// The sections a builder words, called in the order in which the document
// records their facts, with the facts they recorded.
QJsonObject SectionsInBuildOrder(AiReport::Builder& builder);

}  // namespace AiReportTest
