#include "lingering_work.h"

#include <map>
#include <mutex>

namespace Protocols {

namespace {

// The deadlines of the pieces still running, by token. Never destroyed: a
// piece may end while the process's statics go.
struct PieceDeadlines {
    std::mutex lock;
    std::multimap<LingeringWork::Clock::time_point, const void*> deadlines;
};

PieceDeadlines& Pieces()
{
    static PieceDeadlines* registry = new PieceDeadlines;
    return *registry;
}

}  // namespace

std::shared_ptr<void> LingeringWork::Begin(Clock::time_point deadline)
{
    auto* token = new char;
    std::lock_guard guard(Pieces().lock);
    const auto entry = Pieces().deadlines.emplace(deadline, token);
    // Ends the count with the token's last holder.
    return std::shared_ptr<void>(token, [entry](void* ended) {
        {
            std::lock_guard guard(Pieces().lock);
            Pieces().deadlines.erase(entry);
        }
        delete static_cast<char*>(ended);
    });
}

bool LingeringWork::Waiting()
{
    std::lock_guard guard(Pieces().lock);
    // The latest deadline decides: the map is in their order.
    return !Pieces().deadlines.empty() && Pieces().deadlines.rbegin()->first > Clock::now();
}

}  // namespace Protocols
