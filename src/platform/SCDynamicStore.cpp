// Dynamic-store snapshot over the Linux routing tables, resolver file and
// interface folder.
#include "SystemConfiguration.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <vector>

#include "CFRuntime.h"

namespace {

// Guards the four source paths. _SCDynamicStoreSetSourcePaths writes them, and readers take a copy
// through currentPaths.
std::mutex g_pathsMutex;
std::string g_routePath = "/proc/net/route";
std::string g_ipv6RoutePath = "/proc/net/ipv6_route";
std::string g_resolvPath = "/etc/resolv.conf";
std::string g_sysClassNetPath = "/sys/class/net";

// Per-thread last error returned by SCError. It is set only on failure and never reset by a
// successful call, so it can still hold an earlier failure.
thread_local int t_scError = kSCStatusOK;

// Bits of the hexadecimal flags column in both route files: route up, route via a gateway, and
// reject route.
const unsigned kRtfUp = 0x1;
const unsigned kRtfGateway = 0x2;
const unsigned kRtfReject = 0x200;

struct Paths {
    std::string route, ipv6Route, resolv, sysClassNet;
};

// Copies all four paths under one lock, so a snapshot reads one consistent set even while they are
// being changed.
Paths currentPaths()
{
    std::lock_guard<std::mutex> guard(g_pathsMutex);
    return Paths{g_routePath, g_ipv6RoutePath, g_resolvPath, g_sysClassNetPath};
}

// One interface's routes as the snapshot needs them.
struct ServiceRoutes {
    bool hasV4 = false;
    bool hasV6 = false;
    std::string router4, router6;
    // Metrics start at the largest value, so the first default route seen for a family replaces
    // them.
    unsigned long metric4 = ~0UL, metric6 = ~0UL;
};

struct DefaultRoute {
    std::string ifname;
    std::string router;  // empty for a default route without gateway
    unsigned long metric = ~0UL;
};

// Keeps the lowest-metric default route of the interface and of the machine.
void noteDefaultRoute(const std::string& ifname, const std::string& router, unsigned long metric,
                      unsigned long& serviceMetric, std::string& serviceRouter, DefaultRoute& best)
{
    // The comparison is strict, so on equal metrics the route seen first is kept. For example,
    // eth0 at 100 followed by wlan0 at 600 leaves eth0 as the best route.
    if (metric < serviceMetric) {
        serviceMetric = metric;
        serviceRouter = router;
    }
    if (metric < best.metric) {
        best = DefaultRoute{ifname, router, metric};
    }
}

// /proc/net/route: Iface Destination Gateway Flags RefCnt Use Metric Mask ...;
// addresses are the kernel's 32-bit words printed in host order.
void readIPv4Routes(const std::string& path, std::map<std::string, ServiceRoutes>& services, DefaultRoute& best)
{
    std::ifstream in(path);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // The first line is the column header.
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string ifname, dest, gw, flags, refcnt, use, metric, mask;
        if (!(fields >> ifname >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) {
            continue;
        }
        unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        if (ifname == "lo" || !(flagBits & kRtfUp) || (flagBits & kRtfReject)) {
            continue;
        }
        // The entry is created and hasV4 set before the default-route test, so any usable route
        // marks the interface, not only a default one.
        ServiceRoutes& service = services[ifname];
        service.hasV4 = true;
        uint32_t destWord = static_cast<uint32_t>(std::strtoul(dest.c_str(), nullptr, 16));
        uint32_t maskWord = static_cast<uint32_t>(std::strtoul(mask.c_str(), nullptr, 16));
        // A default route has destination 0 and mask 0.
        if (destWord != 0 || maskWord != 0) {
            continue;
        }
        std::string router;
        if (flagBits & kRtfGateway) {
            uint32_t gwWord = static_cast<uint32_t>(std::strtoul(gw.c_str(), nullptr, 16));
            in_addr addr;
            // The word's bytes are copied unchanged, which gives network order: on a little-endian
            // host "0101A8C0" parses to 0x0101A8C0, stored as bytes C0 A8 01 01, which is
            // 192.168.1.1.
            std::memcpy(&addr, &gwWord, sizeof(addr));
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &addr, text, sizeof(text));
            router = text;
        }
        // The metric column of this file is decimal, unlike in the IPv6 file.
        noteDefaultRoute(ifname, router, std::strtoul(metric.c_str(), nullptr, 10), service.metric4,
                         service.router4, best);
    }
}

// Needs exactly 32 hex digits, read two per byte in address order. A pair that is not fully
// hexadecimal fails the whole address.
bool hexToIPv6(const std::string& hex, in6_addr& out)
{
    if (hex.size() != 32) {
        return false;
    }
    for (size_t i = 0; i < 16; ++i) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        char* end = nullptr;
        unsigned long value = std::strtoul(pair, &end, 16);
        if (end != pair + 2) {
            return false;
        }
        out.s6_addr[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// /proc/net/ipv6_route: dest destlen src srclen nexthop metric refcnt use flags iface.
void readIPv6Routes(const std::string& path, std::map<std::string, ServiceRoutes>& services, DefaultRoute& best)
{
    // This file has no header line. A default route is the all-zero destination with prefix length
    // 0.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string dest, destLen, src, srcLen, nextHop, metric, refcnt, use, flags, ifname;
        if (!(fields >> dest >> destLen >> src >> srcLen >> nextHop >> metric >> refcnt >> use >> flags >> ifname)) {
            continue;
        }
        unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        if (ifname == "lo" || !(flagBits & kRtfUp) || (flagBits & kRtfReject)) {
            continue;
        }
        ServiceRoutes& service = services[ifname];
        service.hasV6 = true;
        in6_addr destAddr{};
        if (!hexToIPv6(dest, destAddr) || std::strtoul(destLen.c_str(), nullptr, 16) != 0 ||
            !IN6_IS_ADDR_UNSPECIFIED(&destAddr)) {
            continue;
        }
        std::string router;
        in6_addr hop{};
        // The next hop is used only when the gateway flag is set, so an on-link default route
        // records an empty router.
        if ((flagBits & kRtfGateway) && hexToIPv6(nextHop, hop)) {
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &hop, text, sizeof(text));
            router = text;
        }
        // Here the metric is hexadecimal: "00000400" is 1024.
        noteDefaultRoute(ifname, router, std::strtoul(metric.c_str(), nullptr, 16), service.metric6,
                         service.router6, best);
    }
}

// resolv.conf: every "nameserver" in order (a "%zone" suffix dropped), the
// "domain" name, else the first "search" name.
void readResolvConf(const std::string& path, std::string& domain, std::vector<std::string>& servers)
{
    std::ifstream in(path);
    std::string line, search;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word, value;
        // Skips comment lines and lines with fewer than two words. Only the first word after the
        // keyword is kept, so "search a.com b.com" yields "a.com".
        if (!(fields >> word >> value) || word[0] == '#' || word[0] == ';') {
            continue;
        }
        if (word == "nameserver") {
            // "fe80::1%eth0" becomes "fe80::1". A later "domain" line replaces an earlier one,
            // while only the first "search" line counts.
            servers.push_back(value.substr(0, value.find('%')));
        } else if (word == "domain") {
            domain = value;
        } else if (word == "search" && search.empty()) {
            search = value;
        }
    }
    if (domain.empty()) {
        domain = search;
    }
}

// Lists folder entries that have a "device" child, excluding loopback. An unreadable folder gives
// an empty list, and sorting makes the order independent of readdir.
std::vector<std::string> deviceBackedInterfaces(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "lo") {
            continue;
        }
        struct stat info;
        if (stat((folder + "/" + name + "/device").c_str(), &info) == 0) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

CFTypeID storeTypeID()
{
    // Registered once, on first use; a function-local static is initialised only once even when
    // threads race.
    static CFTypeID id = _CFRuntimeRegisterType("SCDynamicStore");
    return id;
}

// Dictionary under construction: string keys, retained values.
class Dict {
public:
    Dict()
        : m_dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks))
    {
    }
    // When the string cannot be made, the key is left absent. The dictionary retains the value, so
    // the local reference is released.
    void setText(CFStringRef key, const std::string& text)
    {
        CFStringRef value = _CFStringCreateWithUTF8(text);
        if (value != nullptr) {
            CFDictionarySetValue(m_dict, key, value);
            CFRelease(value);
        }
    }
    // The array is stored even when empty; texts that fail to convert are dropped.
    void setTexts(CFStringRef key, const std::vector<std::string>& texts)
    {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const std::string& text : texts) {
            CFStringRef value = _CFStringCreateWithUTF8(text);
            if (value != nullptr) {
                CFArrayAppendValue(array, value);
                CFRelease(value);
            }
        }
        CFDictionarySetValue(m_dict, key, array);
        CFRelease(array);
    }
    // Hands the caller the one reference and clears the member, so the destructor then releases
    // nothing. Without take, the destructor frees the dictionary.
    CFDictionaryRef take()
    {
        CFDictionaryRef out = m_dict;
        m_dict = nullptr;
        return out;
    }
    ~Dict()
    {
        if (m_dict != nullptr) {
            CFRelease(m_dict);
        }
    }

private:
    CFMutableDictionaryRef m_dict;
};

}  // namespace

// Owns one reference to each value. put takes over the caller's reference and releases any value
// it replaces, so storing a key twice leaks nothing.
struct __SCDynamicStore : __CFRuntimeBase {
    __SCDynamicStore() : __CFRuntimeBase(storeTypeID()) {}
    ~__SCDynamicStore() override
    {
        for (auto& entry : values) {
            CFRelease(entry.second);
        }
    }
    void put(const std::string& key, CFDictionaryRef value)
    {
        auto found = values.find(key);
        if (found != values.end()) {
            CFRelease(found->second);
        }
        values[key] = value;
    }
    std::map<std::string, CFDictionaryRef> values;
};

namespace {

void fillSnapshot(__SCDynamicStore& store)
{
    const Paths paths = currentPaths();
    std::map<std::string, ServiceRoutes> services;
    DefaultRoute best4, best6;
    readIPv4Routes(paths.route, services, best4);
    readIPv6Routes(paths.ipv6Route, services, best6);

    for (const std::string& name : deviceBackedInterfaces(paths.sysClassNet)) {
        Dict setup;
        setup.setText(kSCPropNetInterfaceDeviceName, name);
        store.put("Setup:/Network/Service/" + name + "/Interface", setup.take());
    }
    for (const auto& service : services) {
        const std::string prefix = "State:/Network/Service/" + service.first;
        if (service.second.hasV4) {
            Dict state;
            state.setText(kSCPropInterfaceName, service.first);
            if (!service.second.router4.empty()) {
                state.setText(kSCPropNetIPv4Router, service.second.router4);
            }
            store.put(prefix + "/IPv4", state.take());
        }
        if (service.second.hasV6) {
            Dict state;
            state.setText(kSCPropInterfaceName, service.first);
            if (!service.second.router6.empty()) {
                state.setText(kSCPropNetIPv6Router, service.second.router6);
            }
            store.put(prefix + "/IPv6", state.take());
        }
    }
    const std::pair<const DefaultRoute*, const char*> globals[] = {{&best4, "IPv4"}, {&best6, "IPv6"}};
    for (const auto& global : globals) {
        // Global keys are written only when a default route was found for that family. The router
        // is omitted when that route has no gateway.
        if (global.first->ifname.empty()) {
            continue;
        }
        Dict state;
        if (!global.first->router.empty()) {
            state.setText(CFSTR("Router"), global.first->router);
        }
        state.setText(kSCDynamicStorePropNetPrimaryInterface, global.first->ifname);
        state.setText(kSCDynamicStorePropNetPrimaryService, global.first->ifname);
        store.put(std::string("State:/Network/Global/") + global.second, state.take());
    }

    std::string domain;
    std::vector<std::string> servers;
    readResolvConf(paths.resolv, domain, servers);
    // Without a domain or any nameserver, no DNS keys are written.
    if (domain.empty() && servers.empty()) {
        return;
    }
    // The primary interface prefers the IPv4 default. The first copy is the global DNS key and is
    // always written; the second goes under the primary service and is written only when a primary
    // exists.
    const std::string primary = !best4.ifname.empty() ? best4.ifname : best6.ifname;
    for (int copy = 0; copy < 2; ++copy) {
        if (copy == 1 && primary.empty()) {
            break;
        }
        Dict dns;
        if (!domain.empty()) {
            dns.setText(kSCPropNetDNSDomainName, domain);
        }
        if (!servers.empty()) {
            dns.setTexts(kSCPropNetDNSServerAddresses, servers);
        }
        store.put(copy == 0 ? std::string("State:/Network/Global/DNS")
                            : "State:/Network/Service/" + primary + "/DNS",
                  dns.take());
    }
}

const __SCDynamicStore* storeObject(SCDynamicStoreRef store)
{
    // Checks the type ID, so any other runtime object passed as a store is refused rather than
    // cast.
    if (store == nullptr || _CFRuntimeObject(store)->typeID != storeTypeID()) {
        return nullptr;
    }
    return static_cast<const __SCDynamicStore*>(store);
}

}  // namespace

// The name must not be null but is otherwise unused, and the callback and context are ignored. The
// contents are fixed at creation, so later network changes need a new store.
SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef, CFStringRef name, SCDynamicStoreCallBack, SCDynamicStoreContext*)
{
    if (name == nullptr) {
        t_scError = kSCStatusFailed;
        return nullptr;
    }
    __SCDynamicStore* store = new __SCDynamicStore();
    fillSnapshot(*store);
    return store;
}

CFArrayRef SCDynamicStoreCopyKeyList(SCDynamicStoreRef store, CFStringRef pattern)
{
    const __SCDynamicStore* object = storeObject(store);
    if (object == nullptr || pattern == nullptr) {
        t_scError = kSCStatusFailed;
        return nullptr;
    }
    std::regex expression;
    try {
        // The pattern is a std::regex (ECMAScript) that must match the whole key, for example
        // "State:/Network/Service/[^/]+/IPv4". An invalid pattern fails with null.
        expression = std::regex(_CFStringGetUTF8(pattern));
    } catch (const std::regex_error&) {
        t_scError = kSCStatusFailed;
        return nullptr;
    }
    CFMutableArrayRef keys = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& entry : object->values) {
        if (std::regex_match(entry.first, expression)) {
            CFStringRef key = _CFStringCreateWithUTF8(entry.first);
            if (key != nullptr) {
                CFArrayAppendValue(keys, key);
                CFRelease(key);
            }
        }
    }
    // Keys come out in sorted order. No match gives an empty array, not an error.
    return keys;
}

CFPropertyListRef SCDynamicStoreCopyValue(SCDynamicStoreRef store, CFStringRef key)
{
    const __SCDynamicStore* object = storeObject(store);
    if (object == nullptr || key == nullptr) {
        t_scError = kSCStatusFailed;
        return nullptr;
    }
    auto found = object->values.find(_CFStringGetUTF8(key));
    if (found == object->values.end()) {
        t_scError = kSCStatusNoKey;
        return nullptr;
    }
    // The caller receives a retained reference and must release it. A missing key sets
    // kSCStatusNoKey.
    return CFRetain(found->second);
}

CFStringRef SCDynamicStoreKeyCreateNetworkGlobalEntity(CFAllocatorRef, CFStringRef domain, CFStringRef entity)
{
    if (domain == nullptr || entity == nullptr) {
        return nullptr;
    }
    // Plain concatenation: domain "State:" and entity "IPv4" give "State:/Network/Global/IPv4",
    // the form fillSnapshot writes.
    return _CFStringCreateWithUTF8(_CFStringGetUTF8(domain) + "/Network/Global/" + _CFStringGetUTF8(entity));
}

int SCError(void)
{
    return t_scError;
}

// Reads the interface folder afresh on each call rather than using any store's snapshot. Each
// element is a dictionary holding only BSDName.
CFArrayRef SCNetworkInterfaceCopyAll(void)
{
    CFMutableArrayRef all = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& name : deviceBackedInterfaces(currentPaths().sysClassNet)) {
        Dict interface;
        interface.setText(CFSTR("BSDName"), name);
        CFDictionaryRef value = interface.take();
        CFArrayAppendValue(all, value);
        CFRelease(value);
    }
    return all;
}

CFStringRef SCNetworkInterfaceGetBSDName(SCNetworkInterfaceRef interface)
{
    if (interface == nullptr) {
        return nullptr;
    }
    // Expects one of the dictionaries from SCNetworkInterfaceCopyAll. The string is not retained
    // and stays valid while that dictionary lives.
    return static_cast<CFStringRef>(CFDictionaryGetValue(interface, CFSTR("BSDName")));
}

void _SCDynamicStoreSetSourcePaths(const char* route, const char* ipv6Route, const char* resolvConf,
                                   const char* sysClassNet)
{
    std::lock_guard<std::mutex> guard(g_pathsMutex);
    // A null argument restores that path's default. Only stores created later and later interface
    // listings see the change.
    g_routePath = route ? route : "/proc/net/route";
    g_ipv6RoutePath = ipv6Route ? ipv6Route : "/proc/net/ipv6_route";
    g_resolvPath = resolvConf ? resolvConf : "/etc/resolv.conf";
    g_sysClassNetPath = sysClassNet ? sysClassNet : "/sys/class/net";
}

std::string _SCSysClassNetPath()
{
    return currentPaths().sysClassNet;
}
