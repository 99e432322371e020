#pragma once

#include "tags_links/tags_links_model.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Small readers the tag forms share with the link script form and the MQTT
// dashboard rows, so both read a tag's settings the same way.

// The answer of a form submission (or a link script form's opening) that
// is refused: exactly {"ok": false, "formError": message}.
QVariantMap FormFailure(const QString& message);

// A tag's or link's script configuration as the script form's six values
// ("scriptPath", "scriptCommand", "scriptInputs", "scriptTimeout",
// "scriptReturnType", "scriptEnabled"); out-of-range numbers read as their
// defaults so the form never shows a value it would refuse.
QVariantMap BuildScriptFormValues(const QVariantMap& script_config);

// Whether an MQTT protocol's settings make it a Sparkplug B edge node.
bool IsSparkplugEnabled(const QVariantMap& protocol_settings);

// "protocol::tag" of every tag of every SQL Database protocol of the session.
QSet<QString> CollectSqlTagKeys(const TagsLinkModel& model);

// The combo options ({"label", "value"}) for the links of one tag that end at
// an SQL tag, in the order of the links: the choices of its history source.
QVariantList BuildHistorySourceOptions(const QList<ProtocolTagLink>& tag_links, const QSet<QString>& sql_tag_keys);
