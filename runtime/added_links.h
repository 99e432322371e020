#pragma once

#include "protocol_data.h"

#include <QString>

#include <functional>
#include <optional>

namespace runtime {

// A change of one protocol may add links only to protocols that exist: a
// link to none forwards nothing and is lost at the next load. Only the links
// the change adds are looked at; one the protocol already holds stays as it
// is, also when its destination went meanwhile, so that an edit of one
// protocol is never refused for a protocol someone else removed or renamed.
// The reason names the tag and the missing protocol; nothing when every
// added link has a destination. held is the protocol as it is now (none for
// a new protocol).
std::optional<QString> AddedLinkToMissingProtocol(const ProtocolData& changed, const ProtocolData* held,
                                                  const std::function<bool(const QString&)>& exists);

}  // namespace runtime
