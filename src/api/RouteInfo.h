// One route of the session statistics (a secured or unsecured network):
// network address text, prefix length as decimal text, and the host names
// the route was created for (possibly empty).
#pragma once

#include <cstddef>
#include <list>
#include <ostream>
#include <string>

class RouteInfo {
public:
    // Copies the three fields of other, each up to its first zero character;
    // null gives an empty route.
    explicit RouteInfo(const RouteInfo* other);
    RouteInfo(std::string& network, std::string& subnet);
    RouteInfo(std::string& network, std::string& subnet, std::string& hostNames);

    const std::string& getNetwork() const { return m_network; }
    const std::string& getSubnet() const { return m_subnet; }
    const std::string& getHostNames() const { return m_hostNames; }

    // In-memory hash of the three fields (not stable across builds).
    size_t getHashCode() const;
    // Combined hash of every non-null route in list order; 0 for an empty list.
    static size_t HashCombine(const std::list<RouteInfo*>& routes);

private:
    std::string m_network;
    std::string m_subnet;
    std::string m_hostNames;
};

// One statistics line without line end: the network padded to column 40, the
// subnet, then, when host names are set, "(names)" 4 columns after the
// subnet's start. Writes nothing when the subnet is longer than 3 characters
// or the network is 40 characters or longer.
std::ostream& operator<<(std::ostream& out, const RouteInfo& route);
