// The downloader against the simulated gateway: the installed copy (a signed
// stand-in program in the test install root) when current, else the script
// from the gateway's package folder (signed in its own signed-file block),
// each run only after its signature check and waited for within a limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "CCodeSignTlv.h"
#include "CDnldrArgsTlv.h"
#include "CIpcMessage.h"
#include "CSignFile.h"
#include "ComponentFixture.h"
#include "ReturnCodes.h"
#include "TextLines.h"
#include "support/AgentPeer.h"
#include "support/Eventually.h"
#include "support/FakeCertStore.h"

namespace {

// The script the remote downloader fetched (the record's destination) and
// its folder are gone; true when no script was fetched.
bool scriptRemoved(ConnectMgr& manager)
{
    // Reads the path the remote fetch recorded as its destination. An empty path means no script
    // was fetched, so there is nothing to check and the answer is true.
    const std::string script = manager.m_connectIfcData.getDestFilePath();
    if (script.empty())
        return true;
    // The folder is everything before the last slash. For /tmp/d/vlmdownloader.sh both
    // /tmp/d/vlmdownloader.sh and /tmp/d must be gone for the result to be true.
    return !TempFolder::exists(script) && !TempFolder::exists(script.substr(0, script.rfind('/')));
}


// The downloader-arguments messages the simulated agent received.
std::vector<boost::property_tree::ptree> argumentMessages(const std::string& log)
{
    // Scans the simulated agent's log one line at a time. Each line is one JSON record, and only
    // the ones that pass the filter below are parsed.
    std::vector<boost::property_tree::ptree> found;
    for (const std::string& line : textLines(TempFolder::read(log))) {
        // Both markers must appear with exactly the spacing the log writer uses: inbound direction
        // and the message id. A line that differs in spacing is skipped rather than parsed.
        if (line.find("\"dir\": \"in\"") == std::string::npos || line.find("\"id\": 26,") == std::string::npos)
            continue;
        std::istringstream in(line);
        boost::property_tree::ptree tree;
        // read_json throws on malformed text, which would fail the test. Filtering first keeps
        // unrelated log lines from being parsed.
        boost::property_tree::read_json(in, tree);
        found.push_back(tree);
    }
    return found;
}

class DownloaderTest : public ComponentTest {
protected:
    void SetUp() override
    {
        ComponentTest::SetUp();
        FakeStoreConfig system;
        // The system store's root store comes from SecCodeCreateSigningRootStore through this
        // lambda. Files signed with m_signer can then pass the check, and files signed with other
        // keys cannot.
        system.rootStore = [] { return SecCodeCreateSigningRootStore(); };
        FakeCertStore::Install({{CERT_STORE_MAC_SYSTEM, system}});
        // installDownloader writes into bin under the install root, so that folder must exist
        // before any test runs.
        ASSERT_TRUE(MakeSureDirectoryPathExists((m_root / "bin").c_str()));
    }
    void TearDown() override
    {
        // Puts the global wait limit back to 1800000 ms (30 minutes).
        // WaitsAreBoundedAndCancellable lowers it, and without this reset later tests would
        // inherit the short limit.
        ConnectMgrComponents::g_downloaderLimitMs = 1800000;
        // Uninstalls the fake store before the base TearDown so it does not outlive the fixture.
        FakeCertStore::Uninstall();
        ComponentTest::TearDown();
    }

    // The installed stand-in: records its arguments, exits with the code given.
    void installDownloader(int exitCode, bool signIt = true, const std::string& extra = "")
    {
        const std::string path = m_root / "bin/vlmdownloader";
        // The script prints each argument on its own line into installed.args, so a test can
        // compare the command line line by line. The extra shell text runs before the exit with
        // the given code.
        TempFolder::write(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_work / "installed.args" + "'\n" + extra +
                                    "exit " + std::to_string(exitCode) + "\n");
        // 0755 makes the file executable; without it the launch could not run the file.
        chmod(path.c_str(), 0755);
        // Passing signIt false leaves the installed copy unsigned, so its signature check fails.
        if (signIt)
            sign(path);
    }
    // The gateway's script, signed the way the product signs scripts: its
    // signature block follows the script text.
    std::string remoteScript(int exitCode, bool signIt = true, const std::string& extra = "")
    {
        // The script is written into m_work, and its path is what downloaderManager advertises as
        // the package's downloader_file.
        const std::string path = m_work / "vlmdownloader.sh";
        // The header comment lines hold the timestamp and object-name fields that the CSignFile
        // calls below set. The body records the arguments into remote.args.
        TempFolder::write(path, std::string("#!/bin/bash\n# BASH_BASE_SIZE=0x00000000\n"
                                            "# QUARN_TQ_TIMESTAMP=0x0000000000000000\n# QUARN_TQ_OBJNAME=") +
                                    CSignFile::m_szQuarnTQObjnameVarDefault + "\nprintf '%s\\n' \"$@\" > '" +
                                    m_work / "remote.args" + "'\n" + extra + "exit " + std::to_string(exitCode) +
                                    "\n");
        CSignFile file;
        EXPECT_EQ(0u, file.Open(path.c_str()));
        // Sets the timestamp 60 seconds in the past so it is not later than the moment of the
        // check.
        EXPECT_EQ(0u, file.SetTimestamp(static_cast<unsigned long long>(std::time(nullptr) - 60)));
        EXPECT_EQ(0u, file.SetObjname("vlmdownloader.sh"));
        const unsigned char* data = nullptr;
        unsigned int length = 0;
        // GetBinary is taken after the timestamp and name are set, because the signature must
        // cover exactly the bytes that end up in the file.
        EXPECT_EQ(0u, file.GetBinary(data, length));
        // 256 is only the buffer capacity. EVP_DigestSign writes the real length into size, and
        // resize trims the vector to it.
        std::vector<unsigned char> signature(256);
        size_t size = signature.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // With signIt false the script is signed by a key that does not belong to the certificate
        // embedded below, so the signature cannot verify against it.
        EVP_PKEY* key = signIt ? m_signerKey.get() : m_otherKey.get();
        EXPECT_EQ(1, EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key));
        EXPECT_EQ(1, EVP_DigestSign(ctx, signature.data(), &size, data, length));
        EVP_MD_CTX_free(ctx);
        signature.resize(size);
        // The TLV block carries the signer certificate in DER form plus the signature, tagged as a
        // signed-file block.
        CCodeSignTlv tlv;
        const std::vector<unsigned char> der = ToDer(m_signer.get());
        tlv.SetCert(der.data(), static_cast<unsigned int>(der.size()));
        tlv.SetSignature(path.c_str(), signature.data(), static_cast<unsigned int>(signature.size()),
                         CCodeSignTlv::TLV_TYPE_SIGNED_FILE);
        // SetTlv and then Write append the block after the script text and rewrite the file in
        // place.
        EXPECT_EQ(0u, file.SetTlv(tlv));
        EXPECT_EQ(0u, file.Write(path.c_str()));
        return path;
    }
    // An authenticated session whose package folder holds the version and the script.
    ConnectMgr& downloaderManager(const std::string& version, const std::string& script = "")
    {
        // The package fragment sets base /CACHE/stc and slot 2. This is why other tests check for
        // a request to /CACHE/stc/2/binaries/vlmdownloader.sh.
        std::string package = R"("package": {"base": "/CACHE/stc", "slots": [2], "version": ")" + version + "\"";
        // downloader_file is added only when a script path is given. Without one the package has
        // no script to offer.
        if (!script.empty())
            package += ", \"downloader_file\": \"" + script + "\"";
        // The catch-all route answers 200 with two session cookies. The second carries a bu: value
        // in the same form the configuration cookie takes in ArgumentsAnswerCarriesTheSession.
        m_gateway.reset(new gwtest::Gateway(
            *s_certs, R"({"aggauth": {"path": "/aggauth-only", )" + package + R"(}},
            "routes": {"* /": {"status": 200, "headers": [["Content-Type", "text/html"], ["X-Kelvaro-Version", "1"],
            ["Set-Cookie", "gwsess=SESSION123; path=/"], ["Set-Cookie", "gwsessc=bu:/CACHE/stc&iu:1"]],
            "body": "<html>in</html>"}}})"));
        ConnectMgr& manager = attachedManager();
        ConnectIfcData& data = manager.m_connectIfcData;
        data.setHost(m_gateway->url("/"));
        // Pins the host addresses to loopback so connect reaches the local gateway without a name
        // lookup.
        EXPECT_EQ(0, data.updateHostAddresses("127.0.0.1", ""));
        data.setProxy(new ProxyIfc(PROXY_TYPE_NONE, false));
        // The launch tests need the authenticated state that connect reaches here. Without the
        // session cookies the command line is empty, as CommandLineNeedsTheSession shows.
        EXPECT_EQ(0, manager.getConnectIfc()->connect(data));
        EXPECT_EQ(static_cast<uint32_t>(ConnectIfc::STATE_AUTHENTICATED), manager.getConnectIfc()->m_exchangeState);
        return manager;
    }
    // Builds the expected command line: one quoted argument holding -ipc and the invoking code,
    // separated by a tab, plus a tab and -cd for the installed copy. With code X and cached true
    // it gives "-ipc<TAB>X<TAB>-cd".
    std::string commandLine(ConnectMgr& manager, bool cached)
    {
        return "\"-ipc\t" + manager.getInvokedByCode() + (cached ? "\t-cd" : "") + "\"";
    }

    TempFolder m_work;
};

}  // namespace

// When update.txt matches the gateway's version, the installed copy runs with -cd and the script
// is never requested.
TEST_F(DownloaderTest, CurrentInstalledDownloaderRunsWithoutDownload)
{
    installDownloader(0);
    // The trailing CRLF in update.txt does not stop the match, because line endings are ignored in
    // the comparison.
    TempFolder::write(m_root / "update.txt", "5.1.0.1\r\n");
    ConnectMgr& manager = downloaderManager("5.1.0.1");
    EXPECT_EQ(0, manager.launchDownloader());
    EXPECT_EQ((std::vector<std::string>{commandLine(manager, true)}),
              textLines(TempFolder::read(m_work / "installed.args")));
    EXPECT_FALSE(requested("/CACHE/stc/2/binaries/vlmdownloader.sh"));
}

// useCachedDownloader compares the gateway's available version with the contents of update.txt in
// the install root.
TEST_F(DownloaderTest, VersionsDecideWhetherTheInstalledCopyIsCurrent)
{
    ConnectMgr& manager = idleManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    struct Case {
        const char* available;
        const char* installed;  // null: no version file
        bool current;
    };
    // 4.10.1 against 4.9.9 is not current, so components compare as numbers (as text 4.10 would
    // sort before 4.9). 4.9 equals 4.9.0, so missing components count as zero. Line endings are
    // ignored, commas separate components like dots, and a blank or missing version on either side
    // is never current.
    const Case cases[] = {
        {"4.10.1", "4.9.9", false}, {"4.9", "4.9.0", true}, {"4.9.0\r\n", "4.9", true}, {"5.0", nullptr, false},
        {"\r\n", "4.9", false},     {"4.9", "\n", false},   {"3,2,1", "3.2.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.available) + " / " + (c.installed ? c.installed : "none"));
        // Removes update.txt before every case so the case with a null installed version really
        // has no file.
        unlink((m_root / "update.txt").c_str());
        if (c.installed != nullptr)
            TempFolder::write(m_root / "update.txt", c.installed);
        data.setAvailableVersion(c.available);
        EXPECT_EQ(c.current, manager.useCachedDownloader());
    }
    // Aggregate authentication without a package location: the installed copy is the only one.
    data.m_aggAuthFlag = "1";
    data.m_basePackageUri.clear();
    // The file is removed as well, so the true result cannot come from a version match.
    unlink((m_root / "update.txt").c_str());
    EXPECT_TRUE(manager.useCachedDownloader());
}

// The installed copy exits 2, after which the gateway script runs without -cd. launchDownloader
// still returns 0 because the script succeeded.
TEST_F(DownloaderTest, InstalledCopyAskingForANewOneRunsTheGatewayScript)
{
    installDownloader(2);
    TempFolder::write(m_root / "update.txt", "5.1.0.1");
    ConnectMgr& manager = downloaderManager("5.1.0.1", remoteScript(0));
    EXPECT_EQ(0, manager.launchDownloader());
    EXPECT_TRUE(TempFolder::exists(m_work / "installed.args"));
    EXPECT_EQ((std::vector<std::string>{commandLine(manager, false)}),
              textLines(TempFolder::read(m_work / "remote.args")));
    // A non-empty destination proves the script was fetched. scriptRemoved therefore checks real
    // paths instead of returning true for an empty one.
    EXPECT_NE("", manager.m_connectIfcData.getDestFilePath());
    EXPECT_TRUE(scriptRemoved(manager)) << "the script and its folder are removed";
}

// Available 4.10.1 is newer than installed 4.9.9, so the installed copy is not run at all and the
// script is fetched from slot 2.
TEST_F(DownloaderTest, NewerGatewayVersionRunsTheGatewayScript)
{
    installDownloader(0);
    TempFolder::write(m_root / "update.txt", "4.9.9");
    ConnectMgr& manager = downloaderManager("4.10.1", remoteScript(0));
    EXPECT_EQ(0, manager.launchDownloader());
    EXPECT_FALSE(TempFolder::exists(m_work / "installed.args"));
    EXPECT_TRUE(TempFolder::exists(m_work / "remote.args"));
    EXPECT_TRUE(requested("/CACHE/stc/2/binaries/vlmdownloader.sh"));
}

TEST_F(DownloaderTest, FailuresOfEitherCopy)
{
    struct Case {
        const char* name;
        int installedExit;   // -1: no installed copy is current
        bool installedSigned;
        int remoteExit;
        bool remoteSigned;
        long expected;
        bool remoteRuns;
    };
    // An installed copy that exits 3 or fails its signature check gives
    // CONNECTMGR_ERROR_UNEXPECTED and no fallback to the script. A script exiting 4 gives the
    // abnormal-exit code. A script signed by another key is refused before it runs, and then any
    // nonzero result is accepted (expected -1).
    const Case cases[] = {
        {"installed copy fails", 3, true, 0, true, static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED), false},
        {"installed copy unsigned", 0, false, 0, true, static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED), false},
        {"gateway script fails", -1, true, 4, true, static_cast<long>(CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT),
         true},
        {"gateway script not signed by us", -1, true, 0, false, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the argument files from the previous case so the existence checks reflect only
        // this case.
        unlink((m_work / "installed.args").c_str());
        unlink((m_work / "remote.args").c_str());
        installDownloader(c.installedExit < 0 ? 0 : c.installedExit, c.installedSigned);
        // Installed version 1.0 against available 5.1 makes the installed copy out of date, which
        // is how installedExit -1 takes the script path. Version 5.1 makes the installed copy
        // current.
        TempFolder::write(m_root / "update.txt", c.installedExit < 0 ? "1.0" : "5.1");
        ConnectMgr& manager = downloaderManager("5.1", remoteScript(c.remoteExit, c.remoteSigned));
        const long rc = manager.launchDownloader();
        if (c.expected == -1)
            EXPECT_NE(0, rc);
        else
            EXPECT_EQ(c.expected, rc);
        // installed.args appears only when the installed copy is current and signed; an unsigned
        // copy is refused before it runs.
        EXPECT_EQ(c.installedExit >= 0 && c.installedSigned, TempFolder::exists(m_work / "installed.args"));
        EXPECT_EQ(c.remoteRuns, TempFolder::exists(m_work / "remote.args"));
        // Whether the script failed or was refused, its file and folder must be gone afterwards.
        EXPECT_TRUE(scriptRemoved(manager));
        // Drops the client so the next case's downloaderManager attaches a fresh manager.
        dropClient();
    }
}

TEST_F(DownloaderTest, WaitsAreBoundedAndCancellable)
{
    // A 500 ms limit against a script that sleeps 20 s must end in a wait timeout long before the
    // script finishes.
    ConnectMgrComponents::g_downloaderLimitMs = 500;
    TempFolder::write(m_root / "update.txt", "1.0");
    {
        ConnectMgr& manager = downloaderManager("5.1", remoteScript(0, true, "sleep 20\n"));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(static_cast<long>(PROCESS_API_ERROR_WAIT_TIMEOUT), manager.launchDownloader());
        // The 10 s bound leaves room for the fetch and the signature check, and still proves the
        // wait did not last the script's 20 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        dropClient();
    }
    // With the limit raised to 60 s, the second run can end only by cancellation, not by timeout.
    ConnectMgrComponents::g_downloaderLimitMs = 60000;
    ConnectMgr& manager = downloaderManager("5.1", remoteScript(0, true, "sleep 2\n"));
    // No wait: setting the event does nothing.
    manager.setCancelWaitEvent();
    // launchRemoteDownloader runs on another thread so this thread can set the cancel event while
    // that call waits.
    auto result = std::async(std::launch::async, [&] {
        unsigned int exitCode = 0;
        return manager.launchRemoteDownloader(exitCode);
    });
    const auto start = std::chrono::steady_clock::now();
    // Polls every 20 ms. Once remote.args exists the script has started and the wait is under way,
    // so setting the event interrupts it. The 10 s cap ends the loop if the call never returns.
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        if (TempFolder::exists(m_work / "remote.args"))
            manager.setCancelWaitEvent();
    }
    // The future must be ready here; if it were still pending, get below would block for the rest
    // of the script.
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(static_cast<long>(PROCESS_API_ERROR_WAIT_INTERRUPTED), result.get());
    // The cancel event is released once the wait ends, so the pointer is null afterwards.
    EXPECT_EQ(nullptr, manager.m_pCancelWaitEvent);
}

// buildDownloaderCmdLine gives an empty string unless the record has an auth cookie and also
// either the aggregate-auth flag or a configuration cookie.
TEST_F(DownloaderTest, CommandLineNeedsTheSession)
{
    ConnectMgr& manager = idleManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    const std::string code = manager.getInvokedByCode();
    struct Case {
        const char* name;
        const char* url;
        const char* authCookie;
        const char* aggAuthFlag;
        const char* configCookie;
        bool built;
    };
    const Case cases[] = {
        {"complete", "https://gw.example.com/", "A", "", "bu:/x", true},
        {"aggregate authentication instead of the configuration cookie", "https://gw.example.com/", "A", "1", "",
         true},
        {"no authentication cookie", "https://gw.example.com/", "", "1", "bu:/x", false},
        {"neither flag nor configuration cookie", "https://gw.example.com/", "A", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.setHost(c.url);
        data.setAuthCookie(c.authCookie);
        data.m_aggAuthFlag = c.aggAuthFlag;
        data.setConfigCookie(c.configCookie);
        // The bool argument only adds the -cd suffix; when the session is incomplete, both forms
        // are empty together.
        EXPECT_EQ(c.built ? "\"-ipc\t" + code + "\t-cd\"" : "", manager.buildDownloaderCmdLine(true));
        EXPECT_EQ(c.built ? "\"-ipc\t" + code + "\"" : "", manager.buildDownloaderCmdLine(false));
    }
}

// Clearing the auth cookie after connecting empties the command line, so neither launch may start
// its program.
TEST_F(DownloaderTest, EmptyCommandLineIsAFailureOnBothRoads)
{
    installDownloader(0);
    TempFolder::write(m_root / "update.txt", "5.1");
    ConnectMgr& manager = downloaderManager("5.1", remoteScript(0));
    manager.m_connectIfcData.clearAuthCookie();
    // launchCachedDownloader reports this case as 1, while launchRemoteDownloader is only required
    // to return nonzero.
    EXPECT_EQ(1u, manager.launchCachedDownloader());
    unsigned int exitCode = 0;
    EXPECT_NE(0, manager.launchRemoteDownloader(exitCode));
    EXPECT_FALSE(TempFolder::exists(m_work / "installed.args"));
    EXPECT_FALSE(TempFolder::exists(m_work / "remote.args"));
}

// processDnldrArgsRequest answers the agent with the session's details. The answer is read back
// from the simulated agent's log, which also records the secrets part because of --log-secrets.
TEST_F(DownloaderTest, ArgumentsAnswerCarriesTheSession)
{
    TempFolder logs;
    AgentPeer peer({"--state", "disconnected", "--log", logs / "agent.log", "--log-secrets"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    m_client = attachedClient();
    ASSERT_TRUE(eventually([&] { return agent().getCurrentState() == STATE_DISCONNECTED; }));
    ConnectMgr& manager = *m_client->core().getConnectMgr();
    ConnectIfcData& data = manager.m_connectIfcData;
    // With connection type 2 the handler answers; type 1 is refused further down.
    manager.m_connectionType = 2;
    manager.SetConnectHost("vpn.example");
    data.setHost("https://gw.example.com/");
    data.setAuthCookie("SESSION-COOKIE-1");
    // The configuration cookie's &-separated key:value pairs feed the answer: bu gives BaseURI, sh
    // gives ServerCertHash, fu gives ProfileURI, fh gives ProfileHash and lu gives L10nURI.
    data.setConfigCookie("bu:/CACHE/stc&sh:ABCD&m:dart,nvm&fu:/CACHE/p.xml&fh:00FF&lu:/CACHE/l10n");
    ASSERT_EQ(0, data.updateHostAddresses("192.0.2.1", "192.0.2.2"));
    data.m_bUsePrimaryIPAddress = false;
    data.setDetermineProxy(true);
    data.setCachedProxyString("proxy.example:8080");

    long rc = 0;
    // Builds the request locally from CDnldrArgsTlv and turns it into an IPC message, in the form
    // the handler receives from the agent.
    CDnldrArgsTlv request(rc);
    CIpcMessage* message = nullptr;
    ASSERT_EQ(0, request.getIpcMessage(message));
    EXPECT_EQ(0, manager.processDnldrArgsRequest(*message));
    // The answer arrives asynchronously, so the log is polled until exactly one matching message
    // is there.
    ASSERT_TRUE(eventually([&] { return argumentMessages(logs / "agent.log").size() == 1; }));
    const boost::property_tree::ptree answer = argumentMessages(logs / "agent.log").front();
    const boost::property_tree::ptree& items = answer.get_child("items");
    EXPECT_EQ("SESSION-COOKIE-1", answer.get<std::string>("secrets.SessionToken"));
    EXPECT_EQ("https://gw.example.com/", items.get<std::string>("GatewayURL"));
    EXPECT_EQ("/CACHE/stc", items.get<std::string>("BaseURI"));
    EXPECT_EQ("ABCD", items.get<std::string>("ServerCertHash"));
    EXPECT_EQ("/CACHE/p.xml", items.get<std::string>("ProfileURI"));
    EXPECT_EQ("00FF", items.get<std::string>("ProfileHash"));
    EXPECT_EQ("/CACHE/l10n", items.get<std::string>("L10nURI"));
    EXPECT_EQ(1, items.get<int>("OperatingMode"));
    // The use-primary flag is off: the addresses change places.
    EXPECT_EQ("192.0.2.2", items.get<std::string>("GatewayPrimaryIPAddress"));
    EXPECT_EQ("192.0.2.1", items.get<std::string>("GatewaySecondaryIPAddress"));
    EXPECT_EQ(4, items.get<int>("TunnelState"));
    EXPECT_EQ(1, items.get<int>("DetermineProxy"));
    EXPECT_EQ("proxy.example:8080", items.get<std::string>("ProxyString"));
    EXPECT_EQ("vpn.example", items.get<std::string>("SGFriendlyHostName"));
    // The session token travels only in the secrets part; the manager's own log must never contain
    // it.
    EXPECT_FALSE(m_log.contains("SESSION-COOKIE-1"));

    // No answer in another agent state or for a connection of no known type.
    agent().setCurrentState(STATE_CONNECTED);
    // Each refusal returns CONNECTMGR_ERROR_UNEXPECTED and sends nothing to the agent.
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED), manager.processDnldrArgsRequest(*message));
    agent().setCurrentState(STATE_DISCONNECTED);
    manager.m_connectionType = 1;
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED), manager.processDnldrArgsRequest(*message));
    message->destroyIpcMessage();
    // Waits 200 ms so that an answer sent by mistake would have time to reach the log before the
    // count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1u, argumentMessages(logs / "agent.log").size());
    dropClient();
}
