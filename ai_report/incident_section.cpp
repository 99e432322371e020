#include "builder.h"

#include "section.h"

namespace AiReport {

QJsonObject Builder::IncidentSection() const
{
    return Section(Text("Incidents", "Incidentes", "Incidentes"), {}, {}, {});
}

}  // namespace AiReport
