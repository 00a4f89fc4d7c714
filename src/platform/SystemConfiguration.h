// Dynamic store and network interface list. Here the store is a read-only
// snapshot taken when a connection is made, built from the routing tables
// (/proc/net/route, /proc/net/ipv6_route), /etc/resolv.conf and
// /sys/class/net. Every non-loopback interface that has a route, or that is
// backed by a device, is one network service whose identifier is the
// interface name. Keys of the snapshot:
//   Setup:/Network/Service/<if>/Interface  DeviceName               (device-backed interfaces)
//   State:/Network/Service/<if>/IPv4|IPv6  InterfaceName, Router     (interfaces with routes)
//   State:/Network/Global/IPv4|IPv6        Router, PrimaryInterface, PrimaryService (best default route)
//   State:/Network/Global/DNS              DomainName, ServerAddresses (resolv.conf)
//   State:/Network/Service/<primary>/DNS   the same DNS data, for the IPv4 primary service (else IPv6)
#pragma once

#include "CFArray.h"
#include "CFBase.h"
#include "CFDictionary.h"
#include "CFString.h"

#include <string>

struct __SCDynamicStore;
typedef const __SCDynamicStore* SCDynamicStoreRef;
typedef void (*SCDynamicStoreCallBack)(SCDynamicStoreRef store, CFArrayRef changedKeys, void* info);
typedef struct {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} SCDynamicStoreContext;

// Status codes of SCError.
enum { kSCStatusOK = 0, kSCStatusFailed = 1001, kSCStatusNoKey = 1004 };

#define kSCDynamicStoreDomainSetup CFSTR("Setup:")
#define kSCDynamicStoreDomainState CFSTR("State:")
#define kSCEntNetIPv4 CFSTR("IPv4")
#define kSCEntNetIPv6 CFSTR("IPv6")
#define kSCEntNetDNS CFSTR("DNS")
#define kSCPropNetIPv4Router CFSTR("Router")
#define kSCPropNetIPv6Router CFSTR("Router")
#define kSCPropInterfaceName CFSTR("InterfaceName")
#define kSCPropNetInterfaceDeviceName CFSTR("DeviceName")
#define kSCDynamicStorePropNetPrimaryInterface CFSTR("PrimaryInterface")
#define kSCDynamicStorePropNetPrimaryService CFSTR("PrimaryService")
#define kSCPropNetDNSDomainName CFSTR("DomainName")
#define kSCPropNetDNSServerAddresses CFSTR("ServerAddresses")

// A connection holding a fresh snapshot; the callback and context are not
// used (the snapshot never changes). Null (SCError set) for a null name.
SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef allocator, CFStringRef name, SCDynamicStoreCallBack callout,
                                       SCDynamicStoreContext* context);
// New array of the keys that fully match the regular expression, in sorted
// order; null (SCError set) for a bad store or pattern.
CFArrayRef SCDynamicStoreCopyKeyList(SCDynamicStoreRef store, CFStringRef pattern);
// The key's value (a dictionary) with one count for the caller; null and
// SCError kSCStatusNoKey when the key is absent.
CFPropertyListRef SCDynamicStoreCopyValue(SCDynamicStoreRef store, CFStringRef key);
// New key text "<domain>/Network/Global/<entity>"; null for a null argument.
CFStringRef SCDynamicStoreKeyCreateNetworkGlobalEntity(CFAllocatorRef allocator, CFStringRef domain,
                                                       CFStringRef entity);
// Status of the last failed call of this layer on the calling thread.
int SCError(void);

// The machine's device-backed interfaces (those with a "device" entry under
// /sys/class/net), each a dictionary here, in name order.
typedef CFDictionaryRef SCNetworkInterfaceRef;
CFArrayRef SCNetworkInterfaceCopyAll(void);
// The interface's BSD name, not retained; null for null.
CFStringRef SCNetworkInterfaceGetBSDName(SCNetworkInterfaceRef interface);

// Proxy settings keys. Only the secure-web proxy and the exceptions are ever
// filled here; the discovery and auto-configuration keys are never set.
#define kSCPropNetProxiesHTTPSEnable CFSTR("HTTPSEnable")
#define kSCPropNetProxiesHTTPSProxy CFSTR("HTTPSProxy")
#define kSCPropNetProxiesHTTPSPort CFSTR("HTTPSPort")
#define kSCPropNetProxiesExceptionsList CFSTR("ExceptionsList")
#define kSCPropNetProxiesProxyAutoDiscoveryEnable CFSTR("ProxyAutoDiscoveryEnable")
#define kSCPropNetProxiesProxyAutoConfigEnable CFSTR("ProxyAutoConfigEnable")
#define kSCPropNetProxiesProxyAutoConfigURLString CFSTR("ProxyAutoConfigURLString")

// New dictionary of the current proxy settings, built here from the
// environment: `https_proxy` (else `HTTPS_PROXY`) as [scheme://][user[:pass]@]host[:port][/...]
// gives HTTPSEnable 1, HTTPSProxy and HTTPSPort (default 443 for an https
// scheme, else 80); any user information is dropped and never kept. An
// unusable value sets no proxy. `no_proxy` (else `NO_PROXY`) gives
// ExceptionsList, one entry per comma-separated item, ".domain" written as
// "*.domain". The store argument is ignored. Null only when the test seam
// says so.
CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);
// Test seam: while active, SCDynamicStoreCopyProxies hands out the given
// dictionary (retained) or null when none is given; inactive restores the
// environment reading.
void _SCDynamicStoreOverrideProxies(bool active, CFDictionaryRef proxies);

// Test seam: the files the snapshot reads. A null argument restores that
// path's default. Not for concurrent use with open connections being created.
void _SCDynamicStoreSetSourcePaths(const char* route, const char* ipv6Route, const char* resolvConf,
                                   const char* sysClassNet);
// Folder standing for /sys/class/net (with the seam applied), ending without "/".
std::string _SCSysClassNetPath();
