#include "added_links.h"

#include "link_destinations.h"

namespace runtime {

std::optional<QString> AddedLinkToMissingProtocol(const ProtocolData& changed, const ProtocolData* held,
                                                  const std::function<bool(const QString&)>& exists)
{
    for (const ProtocolTag& tag : changed.tags) {
        const ProtocolTag* before = nullptr;
        if (held) {
            const auto found = held->tags.constFind(tag.name);
            if (found != held->tags.cend())
                before = &*found;
        }
        for (const ProtocolTagLink& link : tag.links) {
            if (before && before->links.contains(link.linkName))
                continue;
            // A link to one of the protocol's own tags, also under the name a
            // rename gives it, has its destination.
            if (link.destinationProtocol == changed.name || exists(link.destinationProtocol))
                continue;
            return MissingLinkDestinationReason(tag.name, changed.name, link.destinationTag, link.destinationProtocol);
        }
    }
    return std::nullopt;
}

}  // namespace runtime
