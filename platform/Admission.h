#pragma once
// Who gets a place on a listener that has a bounded number of them. The
// peers the owner's records name come first: strangers may hold places only
// while no named peer needs them, so however many connections strangers
// open, from however many addresses, they never keep a named peer out.
//
// The owner tells what it knows of each peer (PeerKind) and the bounds
// (AdmissionRules); the policy answers whether a new connection begins and
// which older one, if any, must go for it. It does no I/O and has no lock:
// the owner calls it from one thread or under its own lock, and closes the
// connection it is told to.
#include <cstdint>
#include <map>
#include <string>

namespace plat {

enum class PeerKind : uint8_t {
    Stranger, // no record names it
    Device,   // named, and holds one connection: a new one means its old one lost its device
    Named,    // named, and may hold several (this host, a monitoring system, a camera's FTP sessions)
};

struct AdmissionRules {
    int places = 0;          // in all (0: no bound)
    int perStranger = 0;     // one stranger's address at most (0: no bound)
    int keptForNamed = 0;    // places strangers, all together, never take
};

class Admission {
public:
    using Id = uint64_t; // 0 is no connection

    struct Verdict {
        Id admitted = 0; // the new connection's place; 0: refused (close it)
        Id evicted = 0;  // the place it took, already free: close that connection
    };
    // The address that holds the most places, and how many: whom a user
    // looks for when a port is full.
    struct Holder {
        std::string address;
        int places = 0;
    };

    AdmissionRules rules;

    // When every place is taken, a device takes its own oldest place first,
    // then, device or other named peer, a stranger's oldest. A stranger is
    // refused past its own share, past the places strangers may have, and
    // when every place is taken.
    Verdict Admit(const std::string& address, PeerKind kind);
    // The connection of that place ended (nothing for a place already freed).
    void Leave(Id id);
    int Taken() const { return static_cast<int>(held_.size()); }
    Holder Busiest() const;

private:
    struct Place {
        std::string address;
        PeerKind kind;
    };
    // By id, so in the order they came: the oldest first.
    std::map<Id, Place> held_;
    Id next_ = 1;
};

} // namespace plat
