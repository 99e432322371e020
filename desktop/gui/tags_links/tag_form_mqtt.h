#pragma once

#include "tags_links/tag_form_fields.h"

#include <functional>

// The parts of an MQTT tag's form beyond its topic: how a Sparkplug B edge
// node publishes it, and how the protocol's generated dashboard shows it.
namespace TagForm {

void AddSparkplugFields(const QVariantMap& tag_settings, Form& form);
// Publishing as a metric sets the metric's type and device; publishing as a
// plain topic drops all three metric settings.
void ApplySparkplugFormValues(const QVariantMap& values, QVariantMap& data);

// history_options are the tag's links to SQL tags; with sparkplug the
// display fields hide while the tag is published as a metric.
void AddDashboardFields(const QVariantMap& tag_settings, const QVariantList& history_options, bool sparkplug,
                        Form& form);
// Empty, or "#" and six hexadecimal digits.
bool IsValidDashboardColor(const QString& text);
// Whether the tag being stored links to (SQL protocol, SQL tag).
using LinkTest = std::function<bool(const QString& protocol, const QString& tag)>;
// An error text, or empty once data holds the tag's dashboard settings.
QString ApplyDashboardFormValues(const QVariantMap& values, const LinkTest& linked_to, QVariantMap& data);
// Drops every dashboard setting of a tag the dashboard does not show.
void RemoveDashboardSettings(QVariantMap& data);

}  // namespace TagForm
