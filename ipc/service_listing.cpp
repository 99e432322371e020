// "protocols.list": the live protocols' properties are asked for when the
// request's turn comes, and the listing is written off the main thread, once
// for every caller whose turn came while nothing changed; each is answered
// when it is written. Meanwhile the server answers everyone else.
#include "service_server.h"

#include "off_thread.h"
#include "runtime_controller.h"

#include <QJsonArray>

namespace ipc {

std::optional<Response> ServiceServer::ListProtocols(Connection& connection, const Request& request)
{
    std::pair<std::weak_ptr<Connection>, Request> waiter{connections.value(connection.socket), request};
    connection.awaitingListing = true;
    if (!writingListing) {
        writingListing = NewListing();
        writingListing->waiters.append(std::move(waiter));
        WriteListing();
        return std::nullopt;
    }
    if (!nextListing && writingListing->generation == listingGeneration) {
        writingListing->waiters.append(std::move(waiter));
        return std::nullopt;
    }
    // The one written next is of a snapshot taken now, which is as new as
    // those who asked before need too.
    if (!nextListing || nextListing->generation != listingGeneration) {
        PendingListing next = NewListing();
        if (nextListing) {
            next.waiters = std::move(nextListing->waiters);
            runtime::ReleaseOffThread(std::move(nextListing->snapshot));
        }
        nextListing = std::move(next);
    }
    nextListing->waiters.append(std::move(waiter));
    return std::nullopt;
}

ServiceServer::PendingListing ServiceServer::NewListing()
{
    runtime::ListingSnapshot snapshot = controller.SnapshotForListing();
    return {listingGeneration, snapshot.revision, std::move(snapshot), {}};
}

void ServiceServer::WriteListing()
{
    runtime::ProtocolListingWriter::WriteLater(controller.ListingWriter(),
                                               *std::exchange(writingListing->snapshot, std::nullopt), this,
                                               [this](const QByteArray& protocols) { OnListingWritten(protocols); });
}

void ServiceServer::OnListingWritten(const QByteArray& protocols)
{
    const PendingListing written = *std::exchange(writingListing, std::exchange(nextListing, std::nullopt));
    if (writingListing)
        WriteListing();
    for (const auto& [asker, request] : written.waiters) {
        const std::shared_ptr<Connection> connection = asker.lock();
        if (!connection || !connections.contains(connection->socket))
            continue;
        Response listing;
        listing.id = request.id;
        listing.ok = true;
        listing.result = {{QStringLiteral("revision"), static_cast<double>(written.revision)},
                          {QStringLiteral("protocols"), QJsonArray()}};
        listing.protocolsText = protocols;
        connection->awaitingListing = false;
        Answer(*connection, request, listing);
        if (WaitsToAnswer(*connection))
            continue;
        connection->paused = false;
        ResumeLater(connection);
    }
}

}  // namespace ipc
