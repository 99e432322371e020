#pragma once

#include "models/tags_links_model.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Readers of a links editor session that the tag forms share with the MQTT
// dashboard rows, so both read a protocol's settings and its SQL tags the
// same way.

// Whether an MQTT protocol's settings make it a Sparkplug B edge node.
bool IsSparkplugEnabled(const QVariantMap& protocol_settings);

// "protocol::tag" of every tag of every SQL Database protocol of the session.
QSet<QString> CollectSqlTagKeys(const TagsLinkModel& model);

// The combo options ({"label", "value"}) for the links of one tag that end at
// an SQL tag, in the order of the links: the choices of its history source.
QVariantList BuildHistorySourceOptions(const QList<ProtocolTagLink>& tag_links, const QSet<QString>& sql_tag_keys);
