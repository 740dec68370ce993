/*
 * Decides whether a new connection gets a place, from a table of held places keyed by increasing
 * id. Admit counts the table afresh at each call, then refuses, admits, or frees an older place
 * for a named peer. The owner passes the admitted id to Leave when that connection ends.
 */
#include "platform/Admission.h"

#include <algorithm>

namespace plat {

Admission::Verdict Admission::Admit(const std::string& address, PeerKind kind) {
    int fromAddress = 0, strangers = 0;
    for (const auto& [id, p] : held_) {
        if (p.address == address) ++fromAddress;
        if (p.kind == PeerKind::Stranger) ++strangers;
    }
    const bool bounded = rules.places > 0;
    const bool full = bounded && Taken() >= rules.places;
    Verdict v;
    if (kind == PeerKind::Stranger) {
        if (rules.perStranger > 0 && fromAddress >= rules.perStranger) return v;
        // With 10 places and 2 kept for named peers, a stranger is refused once strangers hold 8.
        if (bounded && strangers >= rules.places - rules.keptForNamed) return v;
        if (full) return v;
    } else if (full) {
        auto place = held_.end();
        if (kind == PeerKind::Device)
            place = std::find_if(held_.begin(), held_.end(), [&](const auto& h) { return h.second.address == address; });
        if (place == held_.end())
            place = std::find_if(held_.begin(), held_.end(),
                                 [](const auto& h) { return h.second.kind == PeerKind::Stranger; });
        if (place == held_.end()) return v;
        // Read before erase, which invalidates the iterator.
        v.evicted = place->first;
        held_.erase(place);
    }
    v.admitted = next_++;
    held_.emplace(v.admitted, Place{address, kind});
    return v;
}

void Admission::Leave(Id id) { held_.erase(id); }

Admission::Holder Admission::Busiest() const {
    std::map<std::string, int> counts;
    Holder best;
    for (const auto& [id, p] : held_) {
        const int n = ++counts[p.address];
        // On a tie, the address that reached the count first stays.
        if (n > best.places) best = {p.address, n};
    }
    return best;
}

} // namespace plat
