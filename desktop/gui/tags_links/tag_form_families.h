#pragma once

#include "tags_links/tag_form_fields.h"

// The tag form's part of each protocol family, one file each.
namespace TagForm {

// Modbus TCP and RTU, clients and servers: register address, type and,
// for clients, the server id.
extern const TypeForm kModbus;
// EtherNet/IP scanner and adapter: a typed item of an assembly.
extern const TypeForm kEthernetIp;
// S7 client and server: a typed item of a PLC memory area.
extern const TypeForm kS7;
// SQL Database: the tag name alone names the table.
extern const TypeForm kSql;
// Every other type: one text (topic, key, node id, path), and the REST method.
extern const TypeForm kVariable;

}  // namespace TagForm
