// Network services, gateways and DNS configuration, read from the dynamic store.
#include "CNetInterface.h"

#include <net/if.h>

#include <string>

#include "CAppLog.h"
#include "ReturnCodes.h"

namespace {

// The most servers read per DNS key in getDnsConfiguration; a longer list is cut to this many.
const CFIndex kMaxDnsServersPerKey = 10;

// Each call creates a new dynamic store session, and every caller holds it in an auto_cfref only
// for the span of its own lookups.
SCDynamicStoreRef openStore()
{
    return SCDynamicStoreCreate(nullptr, CFSTR("com.quarn.tivarel"), nullptr, nullptr);
}

// The string property of a dictionary, or null.
CFStringRef stringProperty(CFPropertyListRef dict, CFStringRef key)
{
    // Both type checks let callers pass any copied store value: a non-dictionary value or a
    // non-string entry gives null rather than a bad cast. The returned string is not retained, so
    // it stays valid only while dict is held.
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return nullptr;
    }
    return static_cast<CFStringRef>(value);
}

// The key without prefix and suffix when the value's property names the interface.
bool serviceIdFromKey(SCDynamicStoreRef store, CFStringRef key, CFStringRef property, CFStringRef interfaceName,
                      const std::string& prefix, const std::string& suffix, std::string& id)
{
    auto_cfref<CFPropertyListRef> value(SCDynamicStoreCopyValue(store, key));
    CFStringRef name = stringProperty(value, property);
    // The comparison is exact and case-sensitive, since no options are given.
    if (name == nullptr || CFStringCompare(name, interfaceName, 0) != kCFCompareEqualTo) {
        return false;
    }
    // A key of more than 255 UTF-8 bytes fails the conversion and is treated as no match.
    char keyText[256] = {};
    if (!CFStringGetCString(key, keyText, sizeof(keyText), kCFStringEncodingUTF8)) {
        return false;
    }
    const std::string text = keyText;
    // Keeps the length sum below from wrapping when a key is shorter than prefix and suffix
    // together.
    if (text.size() < prefix.size() + suffix.size()) {
        return false;
    }
    // Prefix and suffix are cut by length only, since the key pattern already fixed them. For
    // Setup:/Network/Service/ABC/Interface, which is 36 characters, the 23-character prefix and
    // 10-character suffix leave substr(23, 3), that is ABC.
    id = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    return true;
}

// Reads the global IPv4 or IPv6 state; 0, NETINTERFACE_ERROR_UNEXPECTED when
// the store cannot be opened (logged) or NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND
// when there is no such state (not logged).
unsigned long copyGlobalState(bool v6, auto_cfref<CFPropertyListRef>& state)
{
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_DEBUG('E', "SCDynamicStoreCreate failed");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // The key is the global IPv4 or IPv6 entity of the State domain, which holds the primary
    // service, interface and router.
    auto_cfref<CFStringRef> key(SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainState,
                                                                           v6 ? kSCEntNetIPv6 : kSCEntNetIPv4));
    // state takes the copied value; null means the store has no such entity.
    state.reset(SCDynamicStoreCopyValue(store, key));
    return state.get() == nullptr ? NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND : 0;
}

// Sets a router text of the store into the address; conversionFailure is
// logged when the text is not ASCII of at most 63 characters.
unsigned long setRouterAddress(CFStringRef router, CIPAddr& address, const char* conversionFailure)
{
    // text holds at most 63 characters plus the terminator. setIPAddress decides whether the text
    // is an address, and its code is returned.
    char text[64] = {};
    if (!CFStringGetCString(router, text, sizeof(text), kCFStringEncodingASCII)) {
        VLM_LOG_DEBUG('E', "%s", conversionFailure);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    unsigned long rc = address.setIPAddress(text);
    if (rc != 0) {
        VLM_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    }
    return rc;
}

}  // namespace

// Fills the caller's mutable string with the service identifier of the named interface. It first
// scans the setup service keys for a matching device name, then the state IPv4 keys for a matching
// interface name; the first match wins. Returning 0 with an empty string means no service names
// the interface, and callers test for that by length.
unsigned long CNetInterface::createMacOsXServiceIdCopy(const __CFString* interfaceName,
                                                       auto_cfref<__CFString*>& serviceId) const
{
    // serviceId must already hold a mutable string, because this method only writes into it.
    if (interfaceName == nullptr || serviceId.get() == nullptr) {
        VLM_LOG_RC('E', "CNetInterface::createMacOsXServiceIdCopy", NETINTERFACE_ERROR_BAD_PARAMETER);
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    CFMutableStringRef out = serviceId.get();
    // The string is emptied first so that a search with no match leaves it empty.
    CFStringReplaceAll(out, CFSTR(""));

    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_RC('E', "SCDynamicStoreCreate", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    struct Search {
        const char* pattern;
        CFStringRef property;
        const char* prefix;
        const char* suffix;
    };
    const Search searches[] = {
        {"Setup:/Network/Service/.*/Interface", kSCPropNetInterfaceDeviceName, "Setup:/Network/Service/", "/Interface"},
        {"State:/Network/Service/.*/IPv4", kSCPropInterfaceName, "State:/Network/Service/", "/IPv4"},
    };
    // The searches run in array order, so a setup entry is preferred over a state one for the same
    // interface.
    for (const Search& search : searches) {
        auto_cfref<CFStringRef> pattern(CFStringCreateWithCString(nullptr, search.pattern, kCFStringEncodingUTF8));
        auto_cfref<CFArrayRef> keys(SCDynamicStoreCopyKeyList(store, pattern));
        for (CFIndex i = 0; i < CFArrayGetCount(keys); ++i) {
            CFStringRef key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i));
            std::string id;
            if (serviceIdFromKey(store, key, search.property, interfaceName, search.prefix, search.suffix, id)) {
                CFStringAppendCString(out, id.c_str(), kCFStringEncodingUTF8);
                return 0;
            }
        }
    }
    return 0;
}

// Maps a local address to its interface name, then to that interface's service identifier, placed
// in a new mutable string owned by serviceId. An interface that no service names gives
// NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND.
unsigned long CNetInterface::GetServiceIdForInterface(const CIPAddr& address, auto_cfref<__CFString*>& serviceId)
{
    serviceId.release();
    std::string name;
    unsigned long rc = GetAssociatedInterfaceName(address, name);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    auto_cfref<CFStringRef> cfName(CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8));
    if (cfName.get() == nullptr) {
        VLM_LOG_RC('E', "CFStringCreateWithCString", NETINTERFACE_ERROR_MEMALLOC_FAILED);
        return NETINTERFACE_ERROR_MEMALLOC_FAILED;
    }
    // The string is created before the lookup because createMacOsXServiceIdCopy refuses a null
    // holder.
    serviceId.reset(CFStringCreateMutable(nullptr, 0));
    if (serviceId.get() == nullptr) {
        VLM_LOG_RC('E', "CFStringCreateMutable", NETINTERFACE_ERROR_MEMALLOC_FAILED);
        return NETINTERFACE_ERROR_MEMALLOC_FAILED;
    }
    rc = createMacOsXServiceIdCopy(cfName, serviceId);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterface::createMacOsXServiceIdCopy", rc);
        return rc;
    }
    if (CFStringGetLength(serviceId) == 0) {
        return NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND;
    }
    return 0;
}

// Reads the primary service identifier from the family's global state. Any family other than
// ADDR_FAMILY_IPV6, including ADDR_FAMILY_ANY, reads the IPv4 state.
unsigned long CNetInterface::GetPrimaryServiceID(ADDR_FAMILY family, auto_cfref<__CFString*>& serviceId)
{
    serviceId.release();
    const char* familyText = family == ADDR_FAMILY_IPV6 ? "IPv6" : "IPv4";
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_DEBUG('E', "SCDynamicStoreCreate failed");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    auto_cfref<CFStringRef> key(SCDynamicStoreKeyCreateNetworkGlobalEntity(
        nullptr, kSCDynamicStoreDomainState, family == ADDR_FAMILY_IPV6 ? kSCEntNetIPv6 : kSCEntNetIPv4));
    if (key.get() == nullptr) {
        VLM_LOG_DEBUG('E', "Unable to create store key to access global %s information", familyText);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    auto_cfref<CFPropertyListRef> state(SCDynamicStoreCopyValue(store, key));
    if (state.get() == nullptr) {
        VLM_LOG_DEBUG('E', "Unable to get global %s information", familyText);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    CFStringRef primary = stringProperty(state, kSCDynamicStorePropNetPrimaryService);
    if (primary == nullptr) {
        VLM_LOG_DEBUG('E', "Failed to get the primary service ID for %s", familyText);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // The holder takes the property with a count of its own.
    serviceId.reset(const_cast<CFMutableStringRef>(static_cast<CFStringRef>(CFRetain(primary))));
    return 0;
}

// Fills keys with the store keys that hold DNS settings for an interface. The name Global maps to
// the single global DNS key. Any other name is turned into its service identifier and matched
// against .*:/Network/Service/<id>/DNS, which takes both the Setup: and State: copies. An
// interface with no service leaves keys empty and still returns 0.
unsigned long CNetInterface::createMacOsXDnsKeyCopy(const __CFString* interfaceName, auto_cfref<__CFArray*>& keys) const
{
    if (interfaceName == nullptr || keys.get() == nullptr) {
        VLM_LOG_RC('E', "CNetInterface::createMacOsXDnsKeyCopy", NETINTERFACE_ERROR_BAD_PARAMETER);
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    CFArrayRemoveAllValues(keys);
    if (CFStringCompare(interfaceName, CFSTR("Global"), 0) == kCFCompareEqualTo) {
        CFArrayAppendValue(keys, CFSTR("State:/Network/Global/DNS"));
        return 0;
    }
    auto_cfref<CFMutableStringRef> serviceId(CFStringCreateMutable(nullptr, 0));
    if (serviceId.get() == nullptr) {
        VLM_LOG_RC('E', "CFStringCreateMutable", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    unsigned long rc = createMacOsXServiceIdCopy(interfaceName, serviceId);
    if (rc != 0) {
        VLM_LOG_RC('E', "if_create_macosx_service_id_copy", rc);
        return rc;
    }
    // With no service there are no keys, and getDnsConfiguration returns with empty results.
    if (CFStringGetLength(serviceId) == 0) {
        return 0;
    }
    auto_cfref<CFMutableStringRef> pattern(CFStringCreateMutable(nullptr, 0));
    if (pattern.get() == nullptr) {
        VLM_LOG_RC('E', "CFStringCreateMutable", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    CFStringAppend(pattern, CFSTR(".*:/Network/Service/"));
    CFStringAppend(pattern, serviceId);
    CFStringAppend(pattern, CFSTR("/DNS"));
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_RC('E', "SCDynamicStoreCreate", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    auto_cfref<CFArrayRef> found(SCDynamicStoreCopyKeyList(store, pattern));
    if (found.get() == nullptr) {
        VLM_LOG_RC('E', "SCDynamicStoreCopyKeyList", NETINTERFACE_ERROR_UNEXPECTED);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // Found keys are appended after the emptied contents, in the order the store returned them.
    CFArrayAppendArray(keys, found, CFRangeMake(0, CFArrayGetCount(found)));
    return 0;
}

unsigned long CNetInterface::getDnsConfiguration(std::string& interfaceName, ADDR_FAMILY family,
                                                 std::string& domainName, std::vector<CIPAddr>& servers) const
{
    domainName.clear();
    servers.clear();
    auto_cfref<CFStringRef> cfName(CFStringCreateWithCString(nullptr, interfaceName.c_str(), kCFStringEncodingUTF8));
    auto_cfref<CFMutableArrayRef> keys(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    if (cfName.get() == nullptr || keys.get() == nullptr) {
        VLM_LOG_RC('E', cfName.get() == nullptr ? "CFStringCreateWithCString" : "CFArrayCreateMutable",
                   NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    unsigned long rc = createMacOsXDnsKeyCopy(cfName, keys);
    if (rc != 0) {
        VLM_LOG_RC('E', "if_create_macosx_dns_key_copy", rc);
        return rc;
    }
    if (CFArrayGetCount(keys) == 0) {
        return 0;
    }
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_RC('E', "SCDynamicStoreCreate", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    for (CFIndex k = 0; k < CFArrayGetCount(keys); ++k) {
        CFStringRef key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, k));
        auto_cfref<CFPropertyListRef> value(SCDynamicStoreCopyValue(store, key));
        // A key whose value is missing or not a dictionary ends the whole call with an error;
        // servers gathered from earlier keys stay in servers.
        if (value.get() == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) {
            VLM_LOG_RC('E', "SCDynamicStoreCopyValue", NETINTERFACE_ERROR_NULL_POINTER);
            return NETINTERFACE_ERROR_NULL_POINTER;
        }
        CFDictionaryRef dict = static_cast<CFDictionaryRef>(value.get());
        CFStringRef domain = stringProperty(dict, kSCPropNetDNSDomainName);
        if (domain != nullptr) {
            char text[256] = {};
            if (CFStringGetCString(domain, text, sizeof(text), kCFStringEncodingASCII)) {
                domainName = text;
            } else {
                VLM_LOG_RC('E', "CFStringGetCString", NETINTERFACE_ERROR_UNEXPECTED);
            }
        }
        CFTypeRef list = CFDictionaryGetValue(dict, kSCPropNetDNSServerAddresses);
        if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID()) {
            // A key with no server list adds no servers, but it may still have set the domain
            // name.
            continue;
        }
        auto_cfref<CFArrayRef> copy(CFArrayCreateCopy(nullptr, static_cast<CFArrayRef>(list)));
        if (copy.get() == nullptr) {
            VLM_LOG_RC('E', "CFArrayCreateCopy", NETINTERFACE_ERROR_MEMALLOC_FAILED);
            return NETINTERFACE_ERROR_MEMALLOC_FAILED;
        }
        CFIndex count = CFArrayGetCount(copy);
        // A list of 10 or more entries is read up to its first 10, with a warning even at exactly
        // 10.
        if (count >= kMaxDnsServersPerKey) {
            VLM_LOG_DEBUG('W', "Maximum number of DNS servers exceeded");
            count = kMaxDnsServersPerKey;
        }
        for (CFIndex i = 0; i < count; ++i) {
            CFTypeRef entry = CFArrayGetValueAtIndex(copy, i);
            char text[64] = {};
            // One entry that is not an ASCII string of at most 63 characters, or that is not a
            // valid address, ends the call with an error.
            if (entry == nullptr || CFGetTypeID(entry) != CFStringGetTypeID() ||
                !CFStringGetCString(static_cast<CFStringRef>(entry), text, sizeof(text), kCFStringEncodingASCII)) {
                VLM_LOG_RC('E', "CFStringGetCString", NETINTERFACE_ERROR_UNKNOWN);
                return NETINTERFACE_ERROR_UNKNOWN;
            }
            CIPAddr server;
            unsigned long addrRc = server.setIPAddress(text);
            if (addrRc != 0) {
                VLM_LOG_RC_MSG('E', "CIPAddr", static_cast<unsigned int>(addrRc), "Invalid DNS Server: %s", text);
                return addrRc;
            }
            if (family == ADDR_FAMILY_ANY || (family == ADDR_FAMILY_IPV4 && server.isIPv4()) ||
                (family == ADDR_FAMILY_IPV6 && server.isIPv6())) {
                servers.push_back(server);
            }
        }
    }
    return 0;
}

// A link-local address returns 0 with an empty gateway, without asking the store.
unsigned long CNetInterface::GetGatewayAddress(const CIPAddr& local, CIPAddr& gateway)
{
    gateway.clearIPAddress();
    if (local.IsLinkLocalAddress()) {
        return 0;
    }
    return getMacOsXGatewayAddress(local, gateway);
}

// Reads the router of the interface's own service from State:/Network/Service/<id>/IPv4 or /IPv6,
// chosen by the local address's family. A service state without a router returns 0 with an empty
// gateway, whereas GetPrimaryGatewayAddress reports NETINTERFACE_ERROR_GATEWAY_NOT_FOUND.
unsigned long CNetInterface::getMacOsXGatewayAddress(const CIPAddr& local, CIPAddr& gateway)
{
    gateway.clearIPAddress();
    // The service identifier of the interface carrying the address; the
    // failures are logged there.
    auto_cfref<CFMutableStringRef> serviceId;
    unsigned long rc = GetServiceIdForInterface(local, serviceId);
    if (rc != 0) {
        return rc;
    }
    auto_cfref<CFMutableStringRef> key(CFStringCreateMutable(nullptr, 0));
    if (key.get() == nullptr) {
        VLM_LOG_DEBUG('E', "CFStringCreateMutable failed");
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    CFStringAppend(key, CFSTR("State:/Network/Service/"));
    CFStringAppend(key, serviceId);
    CFStringAppend(key, local.isIPv6() ? CFSTR("/IPv6") : CFSTR("/IPv4"));
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_DEBUG('E', "SCDynamicStoreCreate failed");
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    auto_cfref<CFPropertyListRef> state(SCDynamicStoreCopyValue(store, key));
    if (state.get() == nullptr) {
        VLM_LOG_DEBUG('E', "SCDynamicStoreCopyValue failed");
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    // The router key follows the local address's family, matching the key chosen above.
    CFStringRef router = stringProperty(state, local.isIPv6() ? kSCPropNetIPv6Router : kSCPropNetIPv4Router);
    if (router == nullptr) {
        return 0;
    }
    return setRouterAddress(router, gateway, "Unable to convert default gateway to C string");
}

// Reads the router of the global IPv4 or IPv6 state. ADDR_FAMILY_ANY and other values are
// rejected, since one global entity must be chosen.
unsigned long CNetInterface::GetPrimaryGatewayAddress(ADDR_FAMILY family, CIPAddr& gateway) const
{
    gateway.clearIPAddress();
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) {
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    const bool v6 = family == ADDR_FAMILY_IPV6;
    auto_cfref<CFPropertyListRef> state;
    unsigned long rc = copyGlobalState(v6, state);
    // copyGlobalState logs its own open failure but not a missing entity, so only that case is
    // logged here, with the store's error code.
    if (rc == NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND) {
        VLM_LOG_DEBUG('W', "Unable to get global IPv%c information from system configuration [error %d].",
                      v6 ? '6' : '4', SCError());
    }
    if (rc != 0) {
        return rc;
    }
    CFStringRef router = stringProperty(state, v6 ? kSCPropNetIPv6Router : kSCPropNetIPv4Router);
    if (router == nullptr) {
        return NETINTERFACE_ERROR_GATEWAY_NOT_FOUND;
    }
    return setRouterAddress(router, gateway, "Unable to convert primary gateway to C string");
}

// Turns the family's global primary interface name into its index. index is written only once the
// name has been read; if_nametoindex returns 0 for an unknown name, which is reported as
// NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND.
unsigned long CNetInterface::GetPrimaryInterfaceIndex(ADDR_FAMILY family, unsigned int& index)
{
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) {
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    const bool v6 = family == ADDR_FAMILY_IPV6;
    auto_cfref<CFPropertyListRef> state;
    unsigned long rc = copyGlobalState(v6, state);
    if (rc != 0) {
        return rc;
    }
    CFStringRef primary = stringProperty(state, kSCDynamicStorePropNetPrimaryInterface);
    if (primary == nullptr) {
        VLM_LOG_DEBUG('E', "Could not find the IPv%c primary interface", v6 ? '6' : '4');
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    char name[64] = {};
    if (!CFStringGetCString(primary, name, sizeof(name), kCFStringEncodingASCII)) {
        VLM_LOG_DEBUG('E', "Unable to convert primary interface to C string");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    index = if_nametoindex(name);
    return index == 0 ? NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND : 0;
}

// True only when the key exists and holds a dictionary with at least one entry; any failure reads
// as false.
bool CNetInterface::IsBackToMyMacEnabled()
{
    auto_cfref<CFMutableStringRef> key(CFStringCreateMutable(nullptr, 0));
    if (key.get() == nullptr) {
        VLM_LOG_DEBUG('E', "CFStringCreateMutable failed");
        return false;
    }
    CFStringAppend(key, CFSTR("State:/Network/BackToMyMac"));
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_DEBUG('E', "SCDynamicStoreCreate failed");
        return false;
    }
    auto_cfref<CFPropertyListRef> value(SCDynamicStoreCopyValue(store, key));
    return value.get() != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID() &&
           CFDictionaryGetCount(static_cast<CFDictionaryRef>(value.get())) > 0;
}

unsigned long CNetInterface::GetDhcpServerAddress(const CIPAddr&, CIPAddr& server)
{
    server.clearIPAddress();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}
