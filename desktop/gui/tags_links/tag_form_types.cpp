#include "tags_links/tag_form_families.h"

namespace TagForm {

namespace {

void AddNoFields(const Source&, Form&) {}

// Settings of the other families that an SQL tag, whose name is its table,
// must not carry.
QString ApplySql(Submission& submission)
{
    submission.data.remove(QStringLiteral("Variable"));
    submission.data.remove(QStringLiteral("Method"));
    return {};
}

}  // namespace

const TypeForm kSql{AddNoFields, ApplySql};

const TypeForm& ForType(ProtocolType type)
{
    switch (type) {
    case ProtocolType::ModbusTcpServer:
    case ProtocolType::ModbusTcpClient:
    case ProtocolType::ModbusRtuClient:
    case ProtocolType::ModbusRtuServer:
        return kModbus;
    case ProtocolType::EthernetIpScanner:
    case ProtocolType::EthernetIpAdapter:
        return kEthernetIp;
    case ProtocolType::S7Client:
    case ProtocolType::S7Server:
        return kS7;
    case ProtocolType::SqlDatabase:
        return kSql;
    default:
        return kVariable;
    }
}

}  // namespace TagForm
