/*
 * Selects the fastest reachable gateway, or reuses a cached order for the same gateway set, and
 * hands the ranked list to a receiver. The run thread reads the candidates from the profiles,
 * checks the cache, and on a miss starts the overall timer. It sends one test probe, starts one
 * CSelectionThread per gateway and joins them all. Measuring threads add their RTTs to m_results
 * under m_resultsLock. finishAHS may be reached first from the timer thread or from run(). Only
 * the first call ranks the results, stores them in the cache and starts the CResultsThread; run()
 * then stops the timer and deletes the object.
 */
#include "CHeadendSelection.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "CAppLog.h"
#include "CHttpHeaderResponse.h"
#include "CInstanceSmartPtr.h"
#include "CSelectionCache.h"
#include "CStringUtils.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "Preference.h"
#include "PreferenceBase.h"
#include "PreferenceInfo.h"
#include "PreferenceMgr.h"
#include "ProfileMgr.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "UserPreferences.h"

namespace {

// RTT recorded for a gateway that returned samples but none usable; any sample of this size or
// larger is ignored when the minimum is taken.
constexpr unsigned int kNoSample = 9999;
// Reason value whose runs use the reconnect time limit, skip the test probe and may keep the last
// server.
constexpr unsigned int kReconnection = 1;
// Probe masks passed unchanged to SendHttpProbe: the first for the test probe, the second for each
// measuring probe.
constexpr uint32_t kTestProbeMask = 15;
constexpr uint32_t kMeasuringProbeMask = 14;

// Allocated once and never deleted, so it is never destroyed and stays usable by results threads
// at any time.
std::mutex& receiverMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

CHeadendSelection::ResultsReceiver& receiver()
{
    static CHeadendSelection::ResultsReceiver* value = new CHeadendSelection::ResultsReceiver();
    return *value;
}

// An empty port means 443. Otherwise the text is parsed as decimal, so "8443" gives 8443 and text
// with no digits gives 0.
unsigned int portOf(const URL& url)
{
    return url.m_port.empty() ? 443u : static_cast<unsigned int>(std::strtoul(url.m_port.c_str(), nullptr, 10));
}

}  // namespace

void CHeadendSelection::SetResultsReceiver(ResultsReceiver value)
{
    // Held only while the receiver is swapped; a results thread copies it under the same mutex
    // before calling it.
    std::lock_guard<std::mutex> guard(receiverMutex());
    receiver() = std::move(value);
}

// ---- overall timer

CHeadendSelection::OverallTimer::OverallTimer(CHeadendSelection* owner, unsigned int milliseconds)
{
    // The thread starts only after every member is built, because m_thread is assigned in the body
    // and declared last.
    m_thread = std::thread([this, owner, milliseconds] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate form returns m_stopped. True means the destructor asked to stop, and false
        // means the deadline passed without a stop.
        const bool stopped =
            m_condition.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stopped; });
        // Released before the callback, so a destructor that arrives meanwhile can set the flag
        // and then block in join instead of on this mutex.
        lock.unlock();
        if (!stopped)
            CHeadendSelection::OnTimerExpired(owner, 0);
    });
}

CHeadendSelection::OverallTimer::~OverallTimer()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The flag is set under the mutex, so a waiter can never miss the notify between its
        // predicate check and its sleep.
        m_stopped = true;
    }
    m_condition.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CHeadendSelection::deleteTimer()
{
    // Taking the pointer out under m_timerMutex makes a second call find null and do nothing.
    std::unique_ptr<OverallTimer> timer;
    {
        std::lock_guard<std::mutex> guard(m_timerMutex);
        timer = std::move(m_timer);
    }
    // Joined outside every lock: the timer's callback takes the finish lock.
    timer.reset();
}

// ---- construction

CHeadendSelection::CHeadendSelection(ClientIfcBase* client, const std::string& lastHeadend, unsigned int reason,
                                     long& result)
    : m_client(nullptr),
      m_reason(reason),
      m_terminated(false),
      m_finished(false),
      m_fromCache(false),
      m_resultsLock(500),
      m_finishLock(500),
      m_cache(nullptr)
{
    // On failure a partly created instance is released and m_cache left null, and selectHeadend
    // later reports the cache failure.
    result = static_cast<long>(CSelectionCache::createSingletonInstance(m_cache));
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSelectionCache::createSingletonInstance", static_cast<unsigned int>(result));
        if (m_cache != nullptr)
            m_cache->releaseInstance();
        m_cache = nullptr;
        return;
    }
    // The settings give the time limits, probe count, probe timeouts and improvement percentage
    // used by the whole run.
    CAHSSettings().GetSettings(m_settings);
    result = getHeadendListFromProfile(lastHeadend);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHeadendSelection::getHeadendListFromProfile",
                   static_cast<unsigned int>(result));
        return;
    }
    // m_client is set only when both steps succeed; an early return leaves it null.
    m_client = client;
}

CHeadendSelection::~CHeadendSelection()
{
    if (m_resultsThread) {
        unsigned int exitValue = 0;
        // Blocks until the results thread ends. That thread uses m_client and its own copies only,
        // but it must finish before the object is gone.
        unsigned long rc = m_resultsThread->WaitForCompletion(exitValue, 0xFFFFFFFFu);
        // A wait that fails with the invalid-state code is not logged.
        if (rc != 0 && rc != THREAD_ERROR_INVALID_STATE)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CThread::WaitForCompletion", static_cast<unsigned int>(rc));
    }
    // The timer is stopped before the proxy and cache go away, because its callback reaches into
    // this object through finishAHS.
    deleteTimer();
    m_proxy.reset();
    m_resultsThread.reset();
    if (m_cache != nullptr)
        m_cache->releaseInstance();
    m_cache = nullptr;
    m_threads.clear();
}

void CHeadendSelection::SetProxy(ProxyIfc* proxy)
{
    m_proxy.reset(proxy);
}

long CHeadendSelection::getHeadendListFromProfile(const std::string& lastHeadend)
{
    // The preference manager is held only for this scope.
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    ProfileMgr* profiles = nullptr;
    unsigned long rc = preferences->getProfileMgr(profiles);
    if (rc != 0 || profiles == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getProfileMgr", static_cast<unsigned int>(rc));
        return rc != 0 ? static_cast<long>(rc) : static_cast<long>(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    }
    // Names the profiles whose EnableAutomaticServerSelection preference is enabled or
    // user-controllable. Profiles whose preference cannot be read are skipped with a log line.
    std::vector<std::string> taking;
    for (const auto& profile : profiles->getHostInitSettingsMap()) {
        HostInitSettings* settings = profile.second;
        Preference* preference = nullptr;
        if (settings == nullptr || settings->m_pPreferenceInfo == nullptr ||
            !settings->m_pPreferenceInfo->getPreference(EnableAutomaticServerSelection, preference) ||
            preference == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "OGS unable to get preference EnableAutomaticServerSelection");
            continue;
        }
        if (preference->getPreferenceValue() == PreferenceBase::PreferenceEnabled ||
            settings->isEnabled(EnableAutomaticServerSelection, UserControllable))
            taking.push_back(profile.first);
    }
    const std::string lastLower = CStringUtils::toLower(lastHeadend);
    std::vector<std::string> seen;
    // Each host entry is taken when its profile is in the list above. Its address is used, or its
    // name when the address is empty.
    const std::map<std::string, HostProfile*> entries = profiles->getHostProfileMap();
    for (const auto& entry : entries) {
        if (entry.second == nullptr)
            continue;
        const std::string profile = profiles->getProfileNameFromHost(entry.first);
        if (std::find(taking.begin(), taking.end(), profile) == taking.end())
            continue;
        std::string address = entry.second->getHostAddress();
        if (address.empty())
            address = entry.second->getHostName();
        URL url(address);
        const std::string name = entry.second->getHostName();
        // The last headend matches by case-insensitive host name, and a later match overwrites an
        // earlier one.
        if (CStringUtils::toLower(name) == lastLower)
            m_lastHeadend = url;
        // Duplicates are removed by exact name, so two profiles that list the same host add it
        // once. An empty result still returns 0 and fails later as no headends.
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
            seen.push_back(name);
            m_headends.push_back(url);
        }
    }
    return 0;
}

std::string CHeadendSelection::getReasonText(unsigned int reason)
{
    static const char* const texts[] = {"connection", "reconnection", "preferences change", "proxy authentication",
                                        "process launch", "disconnect"};
    // Indices 0 to 5 map to the texts in order, so 1 (kReconnection) gives "reconnection" and 7
    // gives "unknown".
    return reason < 6 ? texts[reason] : "unknown";
}

// ---- the run

void CHeadendSelection::run()
{
    const std::string verbose = CAppLog::IsLogVerboseMessage(kVpnApiComponent, 3);
    if (!verbose.empty())
        CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, verbose, 3,
                                   "CHeadendSelection thread ID '%lu'",
                                   static_cast<unsigned long>(CThread::GetCurrentThreadID()));
    std::string realm;
    // A failure such as no headends or a detected proxy is still passed to finishAHS, which
    // decides the list and the final code.
    const long rc = selectHeadend(realm);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CHeadendSelection::selectHeadend", static_cast<unsigned int>(rc));
    // If the timer already finished the run, this call does not deliver again and only stops the
    // timer.
    finishAHS(true, rc, realm);
    // Nothing may touch members after this; the destructor waits for the results thread.
    delete this;
}

long CHeadendSelection::selectHeadend(std::string& proxyRealm)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Starting OGS processing during %s attempt. Last headend: %s",
                  getReasonText(m_reason).c_str(), m_lastHeadend.m_host.c_str());
    if (m_cache == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "OGS cache could not be created.");
        return HEADENDSELECTION_ERROR_CACHE_FAILURE;
    }
    if (m_headends.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "OGS has no hosts to process.");
        return HEADENDSELECTION_ERROR_NO_HEADENDS;
    }
    std::string known = getKnownHeadends();
    CCacheEntry cached;
    // A cache hit needs no probes and no timer. The cached entry becomes m_results, and
    // m_fromCache makes finishAHS skip re-storing it and return 0 rather than the added-to-cache
    // code.
    if (m_cache->IsInCache(known, cached)) {
        CManualLockGuard guard(m_resultsLock);
        m_results = cached;
        m_fromCache = true;
        return 0;
    }
    return startPingThreads(proxyRealm);
}

std::string CHeadendSelection::getKnownHeadends() const
{
    std::string text;
    for (const URL& headend : m_headends)
        text = CStringUtils::toLower(headend.getHostAndPort(false)) + ";" + text;
    return text;
}

long CHeadendSelection::startPingThreads(std::string& proxyRealm)
{
    // The timer starts before the test probe, so the probe's time counts against the overall
    // limit.
    const unsigned int limit = m_reason == kReconnection ? m_settings.reconnectTimeLimitMs : m_settings.timeLimitMs;
    {
        std::lock_guard<std::mutex> guard(m_timerMutex);
        m_timer.reset(new OverallTimer(this, limit));
    }
    unsigned int threadLimit = limit;
    if (m_reason != kReconnection) {
        // A run with no last headend found tests the first candidate instead.
        if (m_lastHeadend.m_host.empty())
            m_lastHeadend = m_headends.front();
        unsigned short port = static_cast<unsigned short>(portOf(m_lastHeadend));
        PROXY_DATA data;
        bool secure = false;
        // Proxy credentials switch the test probe to port 443 over a secure session. A proxy host
        // on the interface only sets data.flag; otherwise the override proxy from preferences is
        // used.
        if (m_proxy) {
            ProxyIfc::UnprotectedCredential password = m_proxy->getProxyPswd();
            ProxyIfc::UnprotectedCredential user = m_proxy->getProxyUser();
            if (!user.empty()) {
                data.proxyUser = user;
                data.proxyPassword = password;
                port = 443;
                secure = true;
            }
        }
        if (m_proxy && !m_proxy->m_host.empty())
            data.flag = true;
        else
            data.proxyServer = getProxyServer();
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS Sending test ping to %s:%d", m_lastHeadend.m_host.c_str(),
                      static_cast<int>(port));
        HttpProbe::HTTP_PROBE_RESULTS results;
        // The timeout is given in whole seconds, so 2500 ms becomes 2 s and anything below 1000 ms
        // becomes 0.
        const long rc = HttpProbe::SendHttpProbe(m_lastHeadend.m_host, secure, false, port, "",
                                                 m_settings.testProbeTimeoutMs / 1000, data, kTestProbeMask, results);
        // The three listed codes mean the server answered, so they are not logged as failures.
        if (rc != 0 && rc != static_cast<long>(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE) &&
            rc != static_cast<long>(HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED) &&
            rc != static_cast<long>(HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE))
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "HttpProbe::SendHttpProbe", static_cast<unsigned int>(rc),
                           "OGS test ping failed (%u)", results.libraryError);
        // A 407 ends the run at once. The timer is stopped and the Basic realm from the response
        // headers is passed back for the credential prompt.
        if (results.status == 407) {
            deleteTimer();
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS: Encountered an auth proxy");
            CHttpHeaderResponse header;
            header.set(results.responseHeaders);
            proxyRealm = header.getProxyAuthRealm("Basic");
            return HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS test ping took %d", static_cast<int>(results.elapsed));
        // Set by finishAHS when the timer fired during the test probe. The result has then already
        // been delivered, so no threads are started.
        if (m_terminated) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS timer expired before any servers could be pinged.");
            return HEADENDSELECTION_ERROR_TIMEOUT;
        }
        // The measuring threads get what is left of the limit. For example, a limit of 3000 ms
        // with a 1200 ms test leaves 1800, and a 3500 ms test leaves 0.
        threadLimit = results.elapsed < limit ? limit - results.elapsed : 0;
    }

    long result = 0;
    // Slots stay null for threads not created or not started, and the join loop skips them.
    m_threads.resize(m_headends.size());
    for (size_t i = 0; i < m_headends.size(); ++i) {
        if (m_terminated) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS timer expired before starting thread %d",
                          static_cast<int>(i));
            result = HEADENDSELECTION_ERROR_TIMEOUT;
            // Threads already started are still joined below.
            break;
        }
        // Each thread adds its own result through addHeadendToList, so results reach m_results in
        // the order the threads finish.
        m_threads[i].reset(new CSelectionThread(*this, m_headends[i], m_settings.probeCount, threadLimit,
                                                m_settings.probeTimeoutMs));
        unsigned long rc = m_threads[i]->Start();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CSelectionThread::Start", static_cast<unsigned int>(rc));
            m_threads[i].reset();
        }
    }
    for (auto& thread : m_threads) {
        if (!thread)
            continue;
        unsigned int exitValue = 0;
        // Joins every started thread before returning, so run() cannot delete the object while a
        // measuring thread still uses it.
        unsigned long rc = thread->WaitForCompletion(exitValue, 0xFFFFFFFFu);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CSelectionThread::WaitForCompletion", static_cast<unsigned int>(rc));
        else if (exitValue != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CSelectionThread::Run", exitValue);
    }
    return result;
}

std::string CHeadendSelection::getProxyServer() const
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return std::string();
    }
    std::string value;
    unsigned long rc = preferences->getPreferenceValue(ProxySettings, value);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", static_cast<unsigned int>(rc),
                       "%s", "ProxySettings");
        return std::string();
    }
    if (value != PreferenceBase::ProxyOverride)
        return std::string();
    UserPreferences* file = nullptr;
    rc = preferences->getParsedPreferenceFile(PreferenceScopeGlobal, file);
    if (rc != 0 || file == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", static_cast<unsigned int>(rc));
        return std::string();
    }
    const std::string host = file->getProxyHost();
    if (host.empty())
        return std::string();
    const std::string port = file->getProxyPort();
    return "http=http://" + host + (port.empty() ? "" : ":" + port);
}

void CHeadendSelection::addHeadendToList(const std::string& headend, unsigned int rtt)
{
    // Measuring threads call this concurrently, so the lock serialises additions to m_results.
    CManualLockGuard guard(m_resultsLock);
    if (headend.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Empty headend.");
        return;
    }
    m_results.AddHeadend(CHeadendRTT(headend, rtt));
}

void CHeadendSelection::OnTimerExpired(void* context, unsigned long)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS timer expired");
    if (context == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid parameter sent to OGS OnTimerExpired");
        return;
    }
    // Runs on the timer thread. With fromRun false, finishAHS does not stop the timer, because
    // that would join the thread making this call.
    static_cast<CHeadendSelection*>(context)->finishAHS(false, HEADENDSELECTION_ERROR_TIMEOUT, std::string());
}

void CHeadendSelection::finishAHS(bool fromRun, long result, const std::string& proxyRealm)
{
    bool stopTimer = fromRun;
    {
        // Only the first of the timer and run() builds and delivers the result.
        CManualLockGuard guard(m_finishLock);
        if (m_finished) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS in finishAHS() a second time");
        } else {
            m_finished = true;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS in finishAHS() for first time");
            // Stops run() from starting more measuring threads. Threads already probing continue
            // until their own limit.
            m_terminated = true;
            std::vector<std::string> list;
            // A proxy result is delivered with an empty host list and its realm.
            if (result != static_cast<long>(HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED)) {
                if (result == 0 || result == static_cast<long>(HEADENDSELECTION_ERROR_TIMEOUT))
                    result = getBestHeadendsList(list);
                // Any other failure, including no usable measurements, falls back to the last
                // headend alone, or to nothing when none is known.
                if (result != 0) {
                    list.clear();
                    if (!m_lastHeadend.m_host.empty())
                        list.push_back(m_lastHeadend.getHostAndPort(false));
                }
                if (!list.empty())
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Finished OGS thread, selected %s", list.front().c_str());
                else
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Finished OGS thread, unable to select a host");
                // Fresh measurements that succeeded report the added-to-cache code, while a cache
                // hit reports 0.
                if (result == 0 && !m_fromCache)
                    result = HEADENDSELECTION_ERROR_ADDED_TO_CACHE;
            }
            // Delivery runs on its own thread, and the destructor waits for it.
            m_resultsThread.reset(new CResultsThread(m_client, m_reason, list, result, proxyRealm));
            unsigned long rc = m_resultsThread->Start();
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CResultsThread::Start", static_cast<unsigned int>(rc));
        }
    }
    // The timer callback never stops its own timer; the run does, outside the lock.
    if (stopTimer)
        deleteTimer();
}

long CHeadendSelection::getBestHeadendsList(std::vector<std::string>& list)
{
    std::vector<CHeadendRTT> measurements;
    unsigned long rc;
    {
        CManualLockGuard guard(m_resultsLock);
        // The entry is copied under the lock, because measuring threads may still be adding to it
        // after a timeout.
        rc = m_results.GetHeadendList(measurements);
    }
    const std::string last = m_lastHeadend.getHostAndPort(false);
    if (rc != 0 || measurements.empty()) {
        list.clear();
        if (!m_lastHeadend.m_host.empty())
            list.push_back(last);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, rc != 0 ? "unable to get OGS results from CCacheEntry::GetHeadendList()"
                                                        : "didn't get any OGS results from CCacheEntry::GetHeadendList()");
        logPingResults(std::vector<CHeadendRTT>(), false);
        return HEADENDSELECTION_ERROR_SELECTION_FAILURE;
    }
    // Ascending RTT, with std::sort placing equal times in no fixed order.
    std::sort(measurements.begin(), measurements.end());
    bool optimal = true;
    list.clear();
    // Other reasons return the plain fastest-first order.
    if (m_reason != kReconnection) {
        for (const CHeadendRTT& m : measurements)
            list.push_back(m.GetHeadend());
    } else {
        const float best = static_cast<float>(measurements.front().GetRTT());
        // With an improvement of 20, the threshold is 1.2. If the best time is 100 and the last
        // server has 115, then 1.15 < 1.2 and the last server moves to the front. With 130 it
        // keeps its sorted place.
        const float threshold = 1.0f + static_cast<float>(m_settings.improvement) / 100.0f;
        for (const CHeadendRTT& m : measurements) {
            // A best time of 0 keeps the last server only when it is 0 too.
            const bool close = best > 0.0f ? static_cast<float>(m.GetRTT()) / best < threshold : m.GetRTT() == 0;
            if (m.GetHeadend() == last && close) {
                list.insert(list.begin(), m.GetHeadend());
                // This also happens when the last server is itself the fastest, since 1.0 is below
                // any threshold above 1. With an improvement of 0, the last server is never kept.
                optimal = false;
            } else {
                list.push_back(m.GetHeadend());
            }
        }
    }
    // The stored entry holds the raw measurements under the known-headends key, so the next run
    // with the same gateways reranks them without probing.
    if (!m_fromCache && m_cache != nullptr) {
        CCacheEntry entry;
        {
            CManualLockGuard guard(m_resultsLock);
            entry = m_results;
        }
        entry.SetKnownHeadends(getKnownHeadends());
        m_cache->AddEntry(entry);
    }
    logPingResults(measurements, optimal);
    return 0;
}

void CHeadendSelection::logPingResults(const std::vector<CHeadendRTT>& measurements, bool optimal) const
{
    std::string text = "*** OGS Selection Results ***\nOGS performed for " + getReasonText(m_reason) +
                       " attempt. Last server: '" + m_lastHeadend.getHostAndPort(false) + "'\n\n";
    // An empty list means no measurements, so the report says the last server is kept.
    if (measurements.empty()) {
        text += "Unable to generate search results. Retaining the last server.";
    } else {
        if (m_fromCache)
            text += "Results obtained from OGS cache. No ping tests were performed.\n\n";
        text += "Server Address     RTT (ms)\n";
        for (const CHeadendRTT& m : measurements)
            text += m.GetHeadend() + "     " + std::to_string(m.GetRTT()) + "\n";
        text += "\n";
        if (optimal)
            text += "Selected '" + measurements.front().GetHeadend() + "' as the optimal server.";
        else
            text += "Retained the last server to maximize the user experience.";
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", text.c_str());
}

// ---- measuring thread

CHeadendSelection::CSelectionThread::CSelectionThread(CHeadendSelection& owner, const URL& headend,
                                                      unsigned int probes, unsigned int timeLimitMs,
                                                      unsigned int probeTimeoutMs)
    : m_owner(owner),
      m_headend(headend),
      m_terminated(false),
      m_probeCount(probes),
      m_timeLimitMs(timeLimitMs),
      m_probeTimeoutMs(probeTimeoutMs),
      m_lock(500)
{
}

bool CHeadendSelection::CSelectionThread::isThreadTerminated()
{
    CManualLockGuard guard(m_lock);
    return m_terminated;
}

void CHeadendSelection::CSelectionThread::setThreadTerminated(bool terminated)
{
    CManualLockGuard guard(m_lock);
    m_terminated = terminated;
}

void CHeadendSelection::CSelectionThread::TerminateThread()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS forcibly terminating thread for %s",
                  m_headend.getHostAndPort(false).c_str());
    setThreadTerminated(true);
}

long CHeadendSelection::CSelectionThread::Run()
{
    const unsigned short port = static_cast<unsigned short>(portOf(m_headend));
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS starting thread named %s", m_headend.m_host.c_str());
    // A measuring probe is secure only when the owner has a proxy of some type. It is sent without
    // proxy data.
    const bool secure = m_owner.m_proxy && m_owner.m_proxy->m_type != PROXY_TYPE_NONE;
    const uint32_t start = GetCurrentTimeMillis();
    std::vector<unsigned int> samples;
    long result = 0;
    int connectFailures = 0;
    bool keep = true;
    // Stops at the probe count, when the thread is terminated, or when more than m_timeLimitMs has
    // passed. A limit of 0 can still allow one probe within the same millisecond.
    for (unsigned int i = 0; i < m_probeCount; ++i) {
        if (isThreadTerminated() || GetCurrentTimeMillis() - start > m_timeLimitMs) {
            result = HEADENDSELECTION_ERROR_TIMEOUT;
            break;
        }
        HttpProbe::HTTP_PROBE_RESULTS results;
        const long rc = HttpProbe::SendHttpProbe(m_headend.m_host, secure, false, port, "", m_probeTimeoutMs / 1000,
                                                 PROXY_DATA(), kMeasuringProbeMask, results);
        result = rc;
        // These codes mean the server answered, so the elapsed time counts as a sample.
        if (rc == 0 || rc == static_cast<long>(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE) ||
            rc == static_cast<long>(HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED) ||
            rc == static_cast<long>(HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE)) {
            samples.push_back(results.elapsed);
        } else if (rc == static_cast<long>(HTTP_SESSION_ERROR_DNS_RESOLUTION)) {
            // A DNS failure discards the gateway, and the terminated flag also makes
            // addHeadendToList do nothing.
            setThreadTerminated(true);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS: DNS error for %s, time: %d", m_headend.m_host.c_str(),
                          static_cast<int>(results.elapsed));
            keep = false;
            break;
        } else if (rc == static_cast<long>(HTTP_SESSION_ERROR_CONNECT) ||
                   rc == static_cast<long>(HTTP_SESSION_ERROR_TIMEOUT) ||
                   rc == static_cast<long>(HTTP_SESSION_ERROR_CANNOT_CONNECT)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS ping timeout or couldn't connect: %s",
                          m_headend.m_host.c_str());
            // The first connect failure or timeout gives no sample but allows another try. The
            // second discards the gateway.
            if (++connectFailures >= 2) {
                setThreadTerminated(true);
                keep = false;
                break;
            }
        } else {
            // Any other error still records its elapsed time as a sample.
            samples.push_back(results.elapsed);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS ping error for %s: %d", m_headend.m_host.c_str(),
                          static_cast<int>(results.libraryError));
        }
    }
    // A thread ended by its own failures keeps nothing; one ended by the time
    // limit keeps what it gathered.
    if (keep && !samples.empty())
        addHeadendToList(samples);
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS terminating thread for %s", m_headend.getHostAndPort(false).c_str());
    return result;
}

void CHeadendSelection::CSelectionThread::addHeadendToList(const std::vector<unsigned int>& samples)
{
    // Also returns when TerminateThread was called from outside, so a forcibly ended thread
    // reports nothing.
    if (isThreadTerminated() || samples.empty())
        return;
    logThreadPingResults(m_headend.getHostAndPort(false), samples);
    m_owner.addHeadendToList(m_headend.getHostAndPort(false), calculateRTTMetric(samples));
}

unsigned int CHeadendSelection::CSelectionThread::calculateRTTMetric(const std::vector<unsigned int>& samples) const
{
    // A zero counts only when every probe ran and all gave 0. With 3 probes, {0,0,0} gives 0,
    // while {0,0} gives 9999.
    if (samples.size() == m_probeCount &&
        std::all_of(samples.begin(), samples.end(), [](unsigned int s) { return s == 0; }))
        return 0;
    unsigned int best = kNoSample;
    // Zeros are skipped. For example, {0, 40, 35} gives 35, and {0, 12000} gives 9999.
    for (unsigned int sample : samples) {
        if (sample != 0 && sample < best)
            best = sample;
    }
    return best;
}

void CHeadendSelection::CSelectionThread::logThreadPingResults(const std::string& host,
                                                               const std::vector<unsigned int>& samples) const
{
    std::string text;
    if (samples.empty()) {
        text = "no pings recorded";
    } else {
        text = "(";
        // Samples 40 and 35 are logged as "(40 35 )".
        for (unsigned int sample : samples)
            text += std::to_string(sample) + " ";
        text += ")";
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS ping results for %s: %s", host.c_str(), text.c_str());
}

// ---- results thread

CHeadendSelection::CResultsThread::CResultsThread(ClientIfcBase* client, unsigned int reason,
                                                  const std::vector<std::string>& hosts, long result,
                                                  const std::string& proxyRealm)
    : m_client(client), m_reason(reason), m_hosts(hosts), m_result(result), m_proxyRealm(proxyRealm)
{
}

long CHeadendSelection::CResultsThread::Run()
{
    // The receiver is copied under the mutex and called outside it, so a long-running receiver
    // never blocks SetResultsReceiver.
    ResultsReceiver deliver;
    {
        std::lock_guard<std::mutex> guard(receiverMutex());
        deliver = receiver();
    }
    if (deliver)
        deliver(m_client, m_reason, m_hosts, m_result, m_proxyRealm);
    else
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS result has no receiver");
    // Returns 0 whether or not a receiver took the result.
    return 0;
}
