// The selection cache: per network the machine has been on (recognised by
// the DNS domain and servers of its interfaces), the gateway ordering the
// headend selection measured there. Kept as an XML fragment in the global
// preference file; the local policy can forbid keeping it.
//
// Counted singleton living for one selection run; the singleton operations
// take sm_instanceLock. The entries have no lock: one run uses the cache and
// its lookup and store never overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CAHSSettings.h"
#include "CCacheEntry.h"
#include "CManualLock.h"
#include "CNetInterfaceBase.h"

class SaxWriterIfc;

class CSelectionCache {
public:
    // Creates the singleton (reading the stored fragment and the current
    // network's keys) with one acquisition for the caller.
    // SELECTIONCACHE_ERROR_ALREADY_INITIALIZED while one exists; a failed
    // construction is returned with instance null and nothing registered.
    static unsigned long createSingletonInstance(CSelectionCache*& instance);
    // The singleton with one more acquisition; null when none.
    static CSelectionCache* acquireInstance();
    // Gives one acquisition back; the last deletes the singleton. An object
    // that is not the singleton is deleted at once.
    void releaseInstance();

    // True, with the entry copied into result, when the current network has
    // an unexpired entry measured with the same candidate gateways. An entry
    // found stale or expired is removed from memory.
    bool IsInCache(std::string& knownHeadends, CCacheEntry& result);
    // Stores a measured entry for the current network and rewrites the
    // stored fragment. SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO without
    // network keys.
    unsigned long AddEntry(CCacheEntry& entry);
    // Stores entry under key, stamping an unstamped one with the current
    // time. SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED (nothing stored).
    unsigned long AddEntry(CCacheEntry& entry, const std::string& key);
    // Writes every entry into the global preferences (in memory; the client
    // core saves the file), or an empty fragment under a policy restriction.
    unsigned long updateCache();

    // Start element name, its text, end element.
    static void storeAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& value);
    std::string toString();

    // Test seam: where the interface records with their DNS data come from
    // (a CNetInterface listing when empty). Not for use while a cache exists.
    typedef std::function<unsigned long(std::vector<CNetInterfaceBase::CInterfaceInfo>&)> InterfaceSource;
    static void SetInterfaceSourceForTesting(InterfaceSource source);

private:
    explicit CSelectionCache(long& result);
    ~CSelectionCache();
    CSelectionCache(const CSelectionCache&) = delete;
    CSelectionCache& operator=(const CSelectionCache&) = delete;

    unsigned long buildCacheFromPrefs();
    unsigned long calculateKey(std::vector<std::string>& keys);
    bool findDnsCacheEntry(std::string& key, CCacheEntry& entry);
    bool isCacheCurrent(std::string& knownHeadends, CCacheEntry& entry);
    // True when timestamp + the lifetime lies before now (32-bit seconds).
    bool hasExpired(uint64_t timestamp) const;
    static void splitString(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces);
    // The policy forbids keeping selection data.
    static bool isRestricted(const std::vector<bool>& restrictions);

    std::map<std::string, CCacheEntry> m_entries;
    HS_SETTINGS m_settings;
    std::vector<std::string> m_keys;

    static CSelectionCache* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
    static CManualLock sm_instanceLock;
    static InterfaceSource sm_interfaceSource;
};
