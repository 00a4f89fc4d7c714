/*
 * Keeps, per network, the headend ordering measured there, keyed by "domain|DNS server" strings
 * taken from the current interfaces. Construction registers the singleton, parses the stored XML
 * fragment from the global preferences into m_entries, and computes m_keys for the network the
 * machine is on now. IsInCache then looks for an entry whose stored key shares any piece with
 * m_keys. AddEntry stores a fresh measurement under all current keys and rewrites the fragment
 * through updateCache. The static singleton operations share sm_pInstance, sm_uiAcquisitionCount
 * and sm_instanceLock, while m_settings supplies the entry lifetime in days.
 */
#include "CSelectionCache.h"
#include "SingletonCount.h"

#include <algorithm>
#include <memory>

#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "CNetInterface.h"
#include "CStringUtils.h"
#include "PreferenceMgr.h"
#include "QVNSaxWriter.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "UserPreferences.h"
#include "XmlAHSMgr.h"
#include "XmlParser.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
// Separates network keys inside one stored key, and names inside a known-headends list.
const char* const kKeySeparator = ";";

}  // namespace

CSelectionCache* CSelectionCache::sm_pInstance = nullptr;
uint32_t CSelectionCache::sm_uiAcquisitionCount = 0;
CManualLock CSelectionCache::sm_instanceLock;
CSelectionCache::InterfaceSource CSelectionCache::sm_interfaceSource;

void CSelectionCache::SetInterfaceSourceForTesting(InterfaceSource source)
{
    sm_interfaceSource = std::move(source);
}

CSelectionCache::CSelectionCache(long& result)
{
    result = 0;
    // The instance registers itself before reading preferences, so a failure later in the
    // constructor leaves sm_pInstance pointing here until the destructor clears it.
    if (sm_pInstance != nullptr) {
        result = SELECTIONCACHE_ERROR_INSTANCE_ALREADY_EXISTS;
        return;
    }
    sm_pInstance = this;

    CAHSSettings().GetSettings(m_settings);
    if (buildCacheFromPrefs() != 0) {
        result = SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
        return;
    }
    // Without DNS information the cache works empty.
    if (calculateKey(m_keys) != 0)
        m_keys.clear();
}

CSelectionCache::~CSelectionCache()
{
    if (sm_pInstance == this)
        sm_pInstance = nullptr;
}

unsigned long CSelectionCache::createSingletonInstance(CSelectionCache*& instance)
{
    CManualLockGuard guard(sm_instanceLock);
    // Creation is refused while an instance exists or acquisitions are outstanding; holding the
    // lock keeps two creators from both passing this check.
    instance = nullptr;
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0)
        return SELECTIONCACHE_ERROR_ALREADY_INITIALIZED;

    long result = 0;
    CSelectionCache* cache = new CSelectionCache(result);
    // On failure the half-built object is deleted, and its destructor unregisters it; the statics
    // are then reset so a later create can succeed.
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSelectionCache::CSelectionCache", static_cast<unsigned int>(result));
        delete cache;
        sm_pInstance = nullptr;
        sm_uiAcquisitionCount = 0;
        return static_cast<unsigned long>(result);
    }
    // The creator holds the first acquisition, so releaseInstance is due once for it and once for
    // each acquireInstance.
    sm_uiAcquisitionCount = 1;
    instance = cache;
    return 0;
}

CSelectionCache* CSelectionCache::acquireInstance()
{
    return SingletonCount::Acquire(sm_instanceLock, sm_pInstance, sm_uiAcquisitionCount);
}

void CSelectionCache::releaseInstance()
{
    if (SingletonCount::Release(sm_instanceLock, sm_pInstance, sm_uiAcquisitionCount, this))
        delete this;
}

bool CSelectionCache::isRestricted(const std::vector<bool>& restrictions)
{
    // An option index beyond the vector counts as not set, so a short restriction list is never
    // read out of range.
    const auto flag = [&restrictions](RestrictPrefCachingOption option) {
        return static_cast<size_t>(option) < restrictions.size() && restrictions[option];
    };
    return flag(RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION) || flag(RESTRICT_PREF_CACHING_ALL);
}

unsigned long CSelectionCache::buildCacheFromPrefs()
{
    CInstanceSmartPtr<PreferenceMgr> manager(PreferenceMgr::acquireInstance());
    if (!manager) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                   SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    UserPreferences* global = nullptr;
    unsigned long rc = manager->getParsedPreferenceFile(PreferenceScopeGlobal, global);
    if (rc != 0 || global == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile",
                   static_cast<unsigned int>(rc != 0 ? rc : SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS));
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    LocalTQPolicyInfo policy;
    rc = manager->getLocalPolicyInfo(policy);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", static_cast<unsigned int>(rc));
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY;
    }

    const std::string fragment = global->getAHSCacheXML();
    // The restriction skips parsing only when something is stored; an empty fragment still goes to
    // the parser below and adds nothing.
    if (isRestricted(policy.RestrictPrefCaching()) && !fragment.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Local policy setting restricts using automatic headend selection cache information.");
        return 0;
    }

    XmlAHSMgr reader(*this);
    XmlParser parser(&reader, true);
    // updateCache writes the fragment as a bare sequence of SelectionEntry elements, so it is
    // wrapped in one root element to form a single document; the reader is given this cache to
    // fill.
    rc = parser.parseXml("<HeadendSelectionCache>" + fragment + "</HeadendSelectionCache>");
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "XmlParser::parseXml", static_cast<unsigned int>(rc), "%s",
                       "Unable to parse OGS cache xml");
        return rc;
    }
    return 0;
}

unsigned long CSelectionCache::calculateKey(std::vector<std::string>& keys)
{
    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    // When set, the test seam replaces the interface listing entirely.
    if (sm_interfaceSource) {
        const unsigned long rc = sm_interfaceSource(records);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNetInterface::EnumerateInterfaces", static_cast<unsigned int>(rc));
            return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
        }
    } else {
        long result = 0;
        std::unique_ptr<CNetInterface> net(new CNetInterface(result, nullptr));
        if (result != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNetInterface", static_cast<unsigned int>(result));
            return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
        }
        const unsigned long rc = net->EnumerateInterfaces(records, true, true, true);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNetInterface::EnumerateInterfaces", static_cast<unsigned int>(rc));
            return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
        }
    }

    for (const CNetInterfaceBase::CInterfaceInfo& record : records) {
        for (const CIPAddr& server : record.dnsServers) {
            if (server.IsIPv6SiteLocalAddress())
                continue;
            keys.push_back(record.dnsDomainName + "|" + server.getIPAddrStr());
        }
    }
    // keys is appended to, not cleared; no key at all is reported as missing DNS information,
    // which the constructor turns into an empty key list.
    return keys.empty() ? SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO : 0;
}

void CSelectionCache::splitString(const std::string& text, const std::string& delimiter,
                                  std::vector<std::string>& pieces)
{
    // An empty delimiter would never advance, so nothing is produced.
    if (delimiter.empty())
        return;
    size_t start = 0;
    size_t found;
    // Only text followed by a delimiter becomes a piece: "a;b;" gives a and b, "a;b" gives only a,
    // and "" gives nothing. Keys built by AddEntry end with the separator, so every key in them is
    // found.
    while ((found = text.find(delimiter, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
}

bool CSelectionCache::findDnsCacheEntry(std::string& key, CCacheEntry& entry)
{
    key.clear();
    if (m_keys.empty() || m_entries.empty())
        return false;
    // The first stored entry in map key order that shares any one network key wins, so a network
    // that kept one DNS server but changed another still matches.
    for (const auto& stored : m_entries) {
        std::vector<std::string> pieces;
        splitString(stored.first, kKeySeparator, pieces);
        for (const std::string& piece : pieces) {
            if (std::find(m_keys.begin(), m_keys.end(), piece) != m_keys.end()) {
                key = stored.first;
                entry = stored.second;
                return true;
            }
        }
    }
    return false;
}

bool CSelectionCache::isCacheCurrent(std::string& knownHeadends, CCacheEntry& entry)
{
    std::vector<std::string> given;
    std::vector<std::string> stored;
    splitString(knownHeadends, kKeySeparator, given);
    splitString(entry.GetKnownHeadends(), kKeySeparator, stored);
    // Both lists are deduplicated and sorted; the given names are lowercased only when compared,
    // so stored names match only if they are already lower case.
    for (std::vector<std::string>* list : {&given, &stored}) {
        list->erase(std::unique(list->begin(), list->end()), list->end());
        std::sort(list->begin(), list->end());
    }
    // A different count after this step means the candidate gateways changed, so the entry is not
    // current.
    if (given.size() != stored.size())
        return false;
    for (size_t i = 0; i < given.size(); ++i) {
        if (CStringUtils::toLower(given[i]) != stored[i])
            return false;
    }
    return true;
}

bool CSelectionCache::hasExpired(uint64_t timestamp) const
{
    // Example: timestamp 1,000,000 with a 2-day lifetime gives an expiry of 1,172,800, and the
    // entry expires once the current second passes that. Both sides are cut to 32 bits before the
    // comparison.
    const uint32_t expiry = static_cast<uint32_t>(timestamp + static_cast<uint64_t>(m_settings.cacheLifetimeDays) *
                                                                  kSecondsPerDay);
    return expiry < static_cast<uint32_t>(GetCurrentTimeSeconds());
}

bool CSelectionCache::IsInCache(std::string& knownHeadends, CCacheEntry& result)
{
    std::string key;
    CCacheEntry entry;
    if (!findDnsCacheEntry(key, entry))
        return false;
    // A stale or expired entry is erased from memory only; the stored fragment keeps it until the
    // next updateCache rewrites it.
    if (!isCacheCurrent(knownHeadends, entry) || hasExpired(entry.GetTimestamp())) {
        m_entries.erase(key);
        return false;
    }
    std::vector<CHeadendRTT> headends;
    entry.GetHeadendList(headends);
    result.SetHeadendList(headends);
    result.SetTimestamp(static_cast<unsigned long>(entry.GetTimestamp()));
    result.SetKnownHeadends(entry.GetKnownHeadends());
    return true;
}

unsigned long CSelectionCache::AddEntry(CCacheEntry& entry)
{
    if (m_keys.empty())
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;

    // Later keys go in front, each followed by the separator; a key already
    // occurring in the text (even as a leading part of another) is skipped.
    std::string combined;
    // Example: m_keys ["a|1", "b|2"] gives "a|1;" and then "b|2;a|1;". A key already present as a
    // substring, such as "a|1" when "a|10" is in the text, is not added again.
    for (const std::string& key : m_keys) {
        if (key.empty() || combined.find(key) != std::string::npos)
            continue;
        combined = key + kKeySeparator + combined;
    }
    // updateCache runs only after the in-memory store succeeded, so an expired entry changes
    // neither memory nor preferences.
    const unsigned long rc = AddEntry(entry, combined);
    if (rc != 0)
        return rc;
    return updateCache();
}

unsigned long CSelectionCache::AddEntry(CCacheEntry& entry, const std::string& key)
{
    // A timestamp of 0 marks an unstamped entry; it is stamped with the current time in place, so
    // the caller's entry shows that time too.
    if (entry.GetTimestamp() != 0 && hasExpired(entry.GetTimestamp()))
        return SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED;
    if (entry.GetTimestamp() == 0)
        entry.SetTimestamp(static_cast<uint32_t>(GetCurrentTimeSeconds()));

    std::vector<CHeadendRTT> headends;
    entry.GetHeadendList(headends);
    // operator[] creates the slot or reuses an existing one, so storing under the same key
    // replaces the earlier measurement.
    CCacheEntry& stored = m_entries[key];
    stored.SetHeadendList(headends);
    stored.SetTimestamp(static_cast<unsigned long>(entry.GetTimestamp()));
    stored.SetKnownHeadends(entry.GetKnownHeadends());
    return 0;
}

void CSelectionCache::storeAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& value)
{
    writer->startElement(name, nullptr);
    writer->characters(value);
    writer->endElement(name);
}

unsigned long CSelectionCache::updateCache()
{
    CInstanceSmartPtr<PreferenceMgr> manager(PreferenceMgr::acquireInstance());
    if (!manager) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                   SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    LocalTQPolicyInfo policy;
    unsigned long rc = manager->getLocalPolicyInfo(policy);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", static_cast<unsigned int>(rc));
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY;
    }
    UserPreferences* global = nullptr;
    rc = manager->getParsedPreferenceFile(PreferenceScopeGlobal, global);
    if (rc != 0 || global == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile",
                   static_cast<unsigned int>(rc != 0 ? rc : SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS));
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }

    // Under the restriction the stored fragment is emptied rather than left as it is, so data kept
    // before the policy applied is dropped too.
    if (isRestricted(policy.RestrictPrefCaching())) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Local policy setting restricts caching automatic headend selection information.");
        global->setAHSCacheXML("");
        global->hasUpdates(true);
        return 0;
    }

    QVNSaxWriter writer("", "", "");
    for (const auto& stored : m_entries) {
        // Entries under an empty key are not written, so they never come back from the
        // preferences.
        if (stored.first.empty())
            continue;
        writer.startElement("SelectionEntry", nullptr);
        storeAttribute(&writer, "DNS", stored.first);
        std::vector<CHeadendRTT> headends;
        stored.second.GetHeadendList(headends);
        for (const CHeadendRTT& headend : headends) {
            writer.startElement("HeadendRTTInfo", nullptr);
            storeAttribute(&writer, "Headend", headend.GetHeadend());
            storeAttribute(&writer, "RTT", std::to_string(headend.GetRTT()));
            writer.endElement("HeadendRTTInfo");
        }
        storeAttribute(&writer, "KnownHeadends", stored.second.GetKnownHeadends());
        // The element named Expiration carries the measurement timestamp; the lifetime is added
        // only when hasExpired checks it.
        storeAttribute(&writer, "Expiration", std::to_string(stored.second.GetTimestamp()));
        writer.endElement("SelectionEntry");
    }
    global->setAHSCacheXML(writer.getDocument());
    global->hasUpdates(true);
    return 0;
}

std::string CSelectionCache::toString()
{
    std::string text;
    for (const auto& stored : m_entries)
        text += stored.first + " ->\n" + stored.second.toString() + "\n";
    return text;
}
