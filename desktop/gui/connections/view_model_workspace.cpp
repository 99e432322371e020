#include "window/view_model.h"

#include "protocol_if.h"
#include "connections/workspace_summary.h"

QVariantMap ViewModel::workspaceSummary() const
{
    return WorkspaceSummary::Build(BuildProtocolDataSnapshot(), [](ProtocolType type) {
        return ProtocolIf::TypeRegistry().value(type);
    });
}
