// One run of the automatic headend selection ("OGS"): among the secure
// gateways of the profiles that enable it, the one that answers fastest from
// the current network. The run looks the network up in the selection cache;
// without a current answer it sends a test probe (to detect an
// authenticating proxy), then probes every gateway in parallel on a thread
// of its own, orders them by round-trip time, stores the order in the cache
// and hands the result on, once, on a short-lived results thread. An
// overall time limit ends the run early with what was measured.
//
// The client core creates the object, gives it a proxy (SetProxy) and runs
// it once on an API thread; the object deletes itself at the end of run().
// The overall timer is the run's own (a thread waiting on a condition), so
// no thread touches another thread's timer list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApiRunnable.h"
#include "CAHSSettings.h"
#include "CCacheEntry.h"
#include "CManualLock.h"
#include "CThread.h"
#include "HttpProbe.h"
#include "URL.h"

class ClientIfcBase;
class CSelectionCache;
class ProxyIfc;

class CHeadendSelection : public ApiRunnable {
public:
    // Where a run's result goes: (client, reason, host-and-port texts best
    // first, result, proxy realm). Called on the results thread.
    typedef std::function<void(ClientIfcBase*, unsigned int, const std::vector<std::string>&, long,
                               const std::string&)>
        ResultsReceiver;

    // Measures one candidate gateway.
    class CSelectionThread : public CThread {
    public:
        CSelectionThread(CHeadendSelection& owner, const URL& headend, unsigned int probes, unsigned int timeLimitMs,
                         unsigned int probeTimeoutMs);
        // The last probe's code, HEADENDSELECTION_ERROR_TIMEOUT when the time
        // ran out, 0 without probes.
        long Run() override;
        void addHeadendToList(const std::vector<unsigned int>& samples);
        // The least non-zero sample below 9999 (0 when every probe answered
        // in 0 ms), else 9999.
        unsigned int calculateRTTMetric(const std::vector<unsigned int>& samples) const;
        void logThreadPingResults(const std::string& host, const std::vector<unsigned int>& samples) const;
        bool isThreadTerminated();
        void setThreadTerminated(bool terminated);
        void TerminateThread();

    private:
        CHeadendSelection& m_owner;
        URL m_headend;
        bool m_terminated;
        unsigned int m_probeCount;
        unsigned int m_timeLimitMs;
        unsigned int m_probeTimeoutMs;
        CManualLock m_lock;
    };

    // Hands the result to the client.
    class CResultsThread : public CThread {
    public:
        CResultsThread(ClientIfcBase* client, unsigned int reason, const std::vector<std::string>& hosts, long result,
                       const std::string& proxyRealm);
        long Run() override;

    private:
        ClientIfcBase* m_client;
        unsigned int m_reason;
        std::vector<std::string> m_hosts;
        long m_result;
        std::string m_proxyRealm;
    };

    // result: 0, the selection cache's creation failure, or the failure of
    // reading the candidates from the profiles.
    CHeadendSelection(ClientIfcBase* client, const std::string& lastHeadend, unsigned int reason, long& result);
    ~CHeadendSelection() override;
    CHeadendSelection(const CHeadendSelection&) = delete;
    CHeadendSelection& operator=(const CHeadendSelection&) = delete;

    // Takes ownership of the proxy for the probes; call before the run.
    void SetProxy(ProxyIfc* proxy);
    // The whole run on the calling thread; deletes the object at its end.
    void run() override;
    // The overall timer's callback (context: the selection).
    static void OnTimerExpired(void* context, unsigned long timerId);
    // Ends the run once and hands the result on; a second call only stops the timer.
    void finishAHS(bool fromRun, long result, const std::string& proxyRealm);
    bool isThreadTerminated() const { return m_terminated; }
    void setThreadTerminated(bool terminated) { m_terminated = terminated; }

    long getHeadendListFromProfile(const std::string& lastHeadend);
    long selectHeadend(std::string& proxyRealm);
    long startPingThreads(std::string& proxyRealm);
    long getBestHeadendsList(std::vector<std::string>& list);
    std::string getKnownHeadends() const;
    std::string getProxyServer() const;
    static std::string getReasonText(unsigned int reason);
    void logPingResults(const std::vector<CHeadendRTT>& measurements, bool optimal) const;
    void addHeadendToList(const std::string& headend, unsigned int rtt);

    const std::vector<URL>& getHeadends() const { return m_headends; }
    const URL& getLastHeadend() const { return m_lastHeadend; }

    // Installs the receiver of every run's result (null: results are only logged).
    static void SetResultsReceiver(ResultsReceiver receiver);

private:
    // The overall time limit: a thread that waits for the deadline or a stop.
    class OverallTimer {
    public:
        OverallTimer(CHeadendSelection* owner, unsigned int milliseconds);
        // Stops and joins; never called from the timer's own callback.
        ~OverallTimer();

    private:
        std::mutex m_mutex;
        std::condition_variable m_condition;
        bool m_stopped = false;
        std::thread m_thread;
    };

    void deleteTimer();

    ClientIfcBase* m_client;
    URL m_lastHeadend;
    unsigned int m_reason;
    std::atomic<bool> m_terminated;
    bool m_finished;
    bool m_fromCache;
    CCacheEntry m_results;
    std::vector<URL> m_headends;
    std::vector<std::unique_ptr<CSelectionThread>> m_threads;
    CManualLock m_resultsLock;
    CManualLock m_finishLock;
    HS_SETTINGS m_settings;
    std::unique_ptr<OverallTimer> m_timer;
    std::mutex m_timerMutex;
    CSelectionCache* m_cache;
    PROXY_DATA m_proxyData;
    std::unique_ptr<ProxyIfc> m_proxy;
    std::unique_ptr<CResultsThread> m_resultsThread;
};
