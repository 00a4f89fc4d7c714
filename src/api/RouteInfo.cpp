/*
 * Holds one route's network, subnet and host-name texts and derives two hashes from them: one per
 * route and one for a whole list. It also prints a route as a fixed-column statistics line. The
 * list hash folds each route's hash in list order, so the same routes in another order usually
 * give another value.
 */
#include "RouteInfo.h"

#include <boost/container_hash/hash.hpp>

namespace {

const size_t NetworkColumnWidth = 40;
const size_t SubnetColumnWidth = 4;
const size_t MaxSubnetLength = 3;

size_t hashText(const std::string& text)
{
    return boost::hash_range(text.begin(), text.end());
}

}  // namespace

RouteInfo::RouteInfo(const RouteInfo* other)
{
    if (other == nullptr)
        return;
    m_network = other->m_network.c_str();
    m_subnet = other->m_subnet.c_str();
    m_hostNames = other->m_hostNames.c_str();
}

RouteInfo::RouteInfo(std::string& network, std::string& subnet) : m_network(network), m_subnet(subnet) {}

RouteInfo::RouteInfo(std::string& network, std::string& subnet, std::string& hostNames)
    : m_network(network), m_subnet(subnet), m_hostNames(hostNames)
{
}

size_t RouteInfo::getHashCode() const
{
    size_t seed = 0;
    // The three field hashes are folded in a fixed order, so swapping the network and subnet texts
    // changes the result.
    boost::hash_combine(seed, hashText(m_network));
    boost::hash_combine(seed, hashText(m_subnet));
    boost::hash_combine(seed, hashText(m_hostNames));
    return seed;
}

size_t RouteInfo::HashCombine(const std::list<RouteInfo*>& routes)
{
    size_t seed = 0;
    for (const RouteInfo* route : routes) {
        if (route != nullptr)
            boost::hash_combine(seed, route->getHashCode());
    }
    return seed;
}

std::ostream& operator<<(std::ostream& out, const RouteInfo& route)
{
    const std::string& network = route.getNetwork();
    const std::string& subnet = route.getSubnet();
    // Both checks keep the padding widths below from going negative in size_t arithmetic.
    if (subnet.length() > MaxSubnetLength || network.length() >= NetworkColumnWidth)
        return out;
    out << network << std::string(NetworkColumnWidth - network.length(), ' ') << subnet;
    if (!route.getHostNames().empty())
        out << std::string(SubnetColumnWidth - subnet.length(), ' ') << '(' << route.getHostNames() << ')';
    return out;
}
