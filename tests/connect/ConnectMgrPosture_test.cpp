// Posture assessment against the simulated gateway: the posture library (a
// stand-in built by the tests) and the posture stub (a script), downloaded,
// checked against the system's signer, cached per user and launched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <sstream>

#include "COpenedSignedFile.h"
#include "CVerifyFileSignatureCollective.h"
#include "ComponentFixture.h"

#include "TextLines.h"

namespace {

// The fixed token and ticket let tests check that they appear in launch arguments but never in the
// log.
const char kToken[] = "PXDTOKEN42";
const char kTicket[] = "TICKET-7f1";
// These gateway paths are where the routes below serve the compressed library, its signature and
// the stub folder.
const char kLibraryGz[] = "/CACHE/pxdweb/linux/libpxd.so.gz";
const char kLibrarySig[] = "/CACHE/pxdweb/linux/libpxd.so.sig";
const char kStubFolder[] = "/CACHE/pxdweb/install/binaries/";

// Matches whole lines exactly, not substrings; an empty vector gives false.
bool contains(const std::vector<std::string>& all, const std::string& wanted)
{
    for (const std::string& line : all)
        if (line == wanted)
            return true;
    return false;
}

// Checks with the collective check, then swaps another file in under the
// checked path, as a rival process could between a check and a load by path.
class SwappingVerifier : public IVerifyFileSignature {
public:
    SwappingVerifier(std::string target, std::string replacement)
        : m_target(std::move(target)), m_replacement(std::move(replacement))
    {
    }
    // The real check runs first and the swap follows whatever the verdict, so the returned result
    // describes bytes that are no longer at the path.
    unsigned long IsValid(const char* file, const char* signer, uint64_t killDate, const char* id,
                          const char* version) override
    {
        const unsigned long rc = m_real.IsValid(file, signer, killDate, id, version);
        swap();
        return rc;
    }
    // This is the same check-then-swap for the overload that takes a list of signers.
    unsigned long IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate, const char* id,
                          const char* version) override
    {
        const unsigned long rc = m_real.IsValid(file, signers, killDate, id, version);
        swap();
        return rc;
    }
    // Timestamps pass straight through without a swap.
    unsigned long GetTimestamp(const char* file, uint64_t& timestamp) override
    {
        return m_real.GetTimestamp(file, timestamp);
    }
    // Counts successful renames only; after the first one the replacement file is gone, so further
    // renames fail and the count shows how many checks ran before a swap took effect.
    int swaps = 0;

private:
    void swap()
    {
        // rename replaces the target in place, so the checked path at once names the other file.
        if (rename(m_replacement.c_str(), m_target.c_str()) == 0)
            ++swaps;
    }
    CVerifyFileSignatureCollective m_real;
    std::string m_target;
    std::string m_replacement;
};

// The fixture prepares the gateway's files in m_work and gives each test a per-user cache path;
// TearDown unloads any library and restores the globals that tests lower, so no state carries into
// the next test.
class PostureTest : public ComponentTest {
public:
    void SetUp() override
    {
        ComponentTest::SetUp();
        // The library writes each call it receives to this file, and pxdLog reads it back line by
        // line.
        setenv("VLM_TEST_PXD_LOG", (m_work / "pxd.log").c_str(), 1);
        // Cleared so that a prelogin value left by an earlier test cannot make this test's
        // prelogin fail.
        unsetenv("VLM_TEST_PXD_PRELOGIN");
        // The gateway's files: the library (A) compressed with its signature,
        // the unsigned other build (B), a signed stub script.
        TempFolder::write(m_work / "libA.so", TempFolder::read(VLM_TEST_PXD_A));
        // Signing happens before compressing, so the .sig that libraryRoutes serves by default
        // covers the uncompressed bytes.
        sign(m_work / "libA.so");
        gzip(m_work / "libA.so", m_work / "libA.so.gz");
        // B stays unsigned; tests put it under a checked name to see that it is refused or not
        // loaded.
        TempFolder::write(m_work / "libB.so", TempFolder::read(VLM_TEST_PXD_B));
    }
    void TearDown() override
    {
        // Unloading comes first, while the client may still be attached, because unloadLibrary
        // frees through the manager when one exists.
        unloadLibrary();
        COpenedSignedFile::SetVerifierForTest(nullptr);
        // Restores the limit that StubFailuresEndTheAssessment lowers to 500 ms.
        ConnectMgrComponents::g_postureStubLimitMs = 600000;
        unsetenv("VLM_TEST_PXD_LOG");
        unsetenv("VLM_TEST_PXD_PRELOGIN");
        ComponentTest::TearDown();
    }
    void unloadLibrary()
    {
        // The manager's own free runs only if a client and a loaded module both exist.
        if (m_client && ConnectMgr::sm_PXDMod != nullptr)
            m_client->core().getConnectMgr()->freePxdApi("test end");
        if (ConnectMgr::sm_PXDMod != nullptr) {
            // Whatever the manager left loaded, the handle is attached here and the library freed
            // directly.
            CHModuleMgr module;
            module.Attach(ConnectMgr::sm_PXDMod);
            module.STFreeLibrary();
        }
        // These pointers are static and shared by every manager, so they are nulled here or the
        // next test's manager would find a stale library and entry points.
        ConnectMgr::sm_PXDMod = nullptr;
        ConnectMgr::sm_pxd_init = nullptr;
        ConnectMgr::sm_pxd_setarg = nullptr;
        ConnectMgr::sm_pxd_prelogin = nullptr;
        ConnectMgr::sm_pxd_run = nullptr;
        ConnectMgr::sm_pxd_free = nullptr;
    }

    std::string libraryRoutes(const std::string& sigFile = "")
    {
        // The version route ends with CR LF and the path list holds a darwin entry before the
        // linux one, so the code must pick its own key; sigFile lets a test serve a different
        // signature.
        return textRoute(std::string(kStubFolder) + "update.txt", "4.3.0\\r\\n") + ", " +
               textRoute("/CACHE/pxdweb/paths.txt",
                         "darwin_x64_appid:/CACHE/pxdweb/darwin/libpxd.dylib.gz\\nlinux_x64_appid:" +
                             std::string(kLibraryGz) + "\\n") +
               ", " + fileRoute(kLibraryGz, m_work / "libA.so.gz") + ", " +
               fileRoute(kLibrarySig, sigFile.empty() ? m_work / "libA.so.sig" : sigFile);
    }
    std::string stubRoutes(const std::string& stub)
    {
        // The path list answers 404, so no library is listed and the stub script is used; the stub
        // folder route serves the script and its signature.
        return textRoute(std::string(kStubFolder) + "update.txt", "2.0") + ", " +
               textRoute("/CACHE/pxdweb/paths.txt", "not found", 404) + ", " + fileRoute(kStubFolder, stub) + ", " +
               fileRoute(std::string(kStubFolder) + "inst.sh.sig", stub + ".sig");
    }
    // The posture items of an aggregate-auth reply.
    void setPostureItems(ConnectMgr& manager)
    {
        ConnectIfcData& data = manager.m_connectIfcData;
        data.m_pxdToken = kToken;
        data.m_pxdTicket = kTicket;
        data.m_pxdStubUrl = m_gateway->url(kStubFolder);
        data.m_pxdStartUrl = "/CACHE/pxdweb/install/result.htm";
        // The assertion confirms that these four fields are enough for the data to count as
        // posture data.
        ASSERT_TRUE(data.hasPXDData());
    }
    // The posture items again, as the next reply of the gateway brings them.
    bool runAgain(ConnectMgr& manager)
    {
        // The items are set again because processing can rewrite them; ModuleListDecidesTheForm
        // shows m_pxdStubUrl being replaced by the module's path.
        setPostureItems(manager);
        return manager.processPXDData();
    }
    ConnectMgr& postureManager(const std::string& routes)
    {
        ConnectMgr& manager = connectedManager(routes);
        setPostureItems(manager);
        return manager;
    }
    // The trailing slash lets file names be appended directly.
    std::string cache() { return m_home / ".quarn/vpn/cache/lib64_appid/"; }
    std::vector<std::string> pxdLog() { return textLines(TempFolder::read(m_work / "pxd.log")); }

    TempFolder m_work;
};

}  // namespace

TEST_F(PostureTest, LibraryIsDownloadedCheckedCachedAndRun)
{
    ConnectMgr& manager = postureManager(libraryRoutes());
    // The log is cleared so the later token and ticket checks cover only this run.
    m_log.clear();
    ASSERT_TRUE(manager.processPXDData()) << manager.m_connectIfcData.getPxdErrorText();
    ConnectIfcData& data = manager.m_connectIfcData;
    EXPECT_EQ(ConnectIfcData::RESPONSE_PXD_STUB_SUCCESS, data.getResponseType());
    EXPECT_TRUE(data.getUsePxdApi());
    EXPECT_TRUE(data.isPxdApiInitialized());
    // The stored URL may be a gateway path or a full URL; either way it must name the compressed
    // library on this gateway.
    EXPECT_EQ(m_gateway->url(kLibraryGz), data.m_pxdStubUrl.find("http") == 0 ? data.m_pxdStubUrl
                                                                               : m_gateway->url(data.m_pxdStubUrl));
    EXPECT_NE(nullptr, ConnectMgr::sm_PXDMod);

    // Launch arguments in order, then the scan; its states reached the record.
    const std::vector<std::string> log = pxdLog();
    const std::string port = std::to_string(m_gateway->port());
    const std::string gatewayUrl = "https://127.0.0.1:" + port + "/";
    // init comes first and prelogin and run last; the setarg entries in between are checked in
    // this exact order, and 45 and 30 are recorded without values.
    const std::vector<std::string> expected = {
        "A init",
        std::string("A setarg 37=") + kTicket,
        "A setarg 34=" + gatewayUrl,
        "A setarg 56=localhost",
        "A setarg 49=0",
        "A setarg 50=Staff",
        "A setarg 53=sha1:" + data.getServerCertThumbprint(),
        "A setarg 48=langselen",
        "A setarg 51=" + m_root.path() + "/bin/velmora -connect " + gatewayUrl + " -connectparam #pxdtoken=" + kToken,
        "A setarg 52=https://localhost:" + port + "/CACHE/pxdweb/install/result.htm",
        "A setarg 45 context",
        "A setarg 30 callback",
        "A prelogin",
        "A run"};
    // Comparing whole vectors checks the order and that the library received no other call.
    EXPECT_EQ(expected, log);
    // SCAN_DONE and the scan text are reached through the state callback during run.
    EXPECT_EQ(PXD_API_STATE_SCAN_DONE, data.getPXDApiState());
    EXPECT_EQ("scan complete", data.getProbixText());

    // The cache: the library without its compressed copy, its signature and
    // the version, in a folder of the user's only.
    EXPECT_EQ(0700u, modeOf(cache()));
    EXPECT_EQ(TempFolder::read(VLM_TEST_PXD_A), TempFolder::read(cache() + "libpxd.so"));
    EXPECT_TRUE(TempFolder::exists(cache() + "libpxd.so.sig"));
    // The compressed copy is deleted once decompressed, leaving only the library, its signature
    // and the version.
    EXPECT_FALSE(TempFolder::exists(cache() + "libpxd.so.gz"));
    // The served "4.3.0\r\n" is stored without its line end.
    EXPECT_EQ("4.3.0", TempFolder::read(cache() + "update.txt"));

    const std::vector<std::string> notices = noticeTexts();
    const std::vector<std::string> expectedNotices = {
        "Posture Assessment: Required for access", "Posture Assessment: Checking for updates...",
        "Posture Assessment: Updating...",         "Posture Assessment: Initiating...",
        "Posture Assessment: Active",              "Posture Assessment: Initiating..."};
    // "Initiating..." appears twice: once before "Active" and once after it.
    EXPECT_EQ(expectedNotices, notices);
    EXPECT_FALSE(m_log.contains(kToken));
    EXPECT_FALSE(m_log.contains(kTicket));

    // A freed scan state is freed once.
    manager.freePxdApi("Connection attempt started");
    // The second free must do nothing: the record grows by exactly one "A free".
    manager.freePxdApi("Connection attempt started");
    EXPECT_EQ("A free", pxdLog().back());
    EXPECT_EQ(expected.size() + 1, pxdLog().size());
}

// Posture that the exchange asks for outside the aggregate-auth documents is
// started once, and the exchange repeated rather than a prompt shown.
TEST_F(PostureTest, ExchangeAskingForPostureIsRepeatedOnceItRuns)
{
    ConnectMgr& manager = postureManager(libraryRoutes());
    ConnectIfcData& data = manager.m_connectIfcData;
    // An XML reply with a connected response type and an empty body is enough for processIfcData
    // to start posture, set m_bRestartConnect and show no prompt.
    data.m_contentType = ConnectIfcData::CONTENT_XML;
    data.setResponseType(ConnectIfcData::RESPONSE_CONNECTED);
    data.m_responseString = "";
    EXPECT_TRUE(manager.processIfcData()) << data.getPxdErrorText();
    EXPECT_TRUE(data.m_bRestartConnect);
    EXPECT_NE(0, data.getProcessedPXDData());
    EXPECT_TRUE(data.getUsePxdApi());
    EXPECT_EQ("A run", pxdLog().back());
    EXPECT_TRUE(m_client->prompts.empty());
}

TEST_F(PostureTest, CurrentCacheIsUsedWithoutDownload)
{
    ConnectMgr& manager = postureManager(libraryRoutes());
    ASSERT_TRUE(manager.processPXDData());
    // This count is the baseline, so later counts show what each later run fetched.
    const size_t firstRequests = requestedPaths().size();

    // Loaded and current: initialised again, nothing fetched but the version and list.
    manager.freePxdApi("DISCONNECTED state received");
    ASSERT_TRUE(runAgain(manager)) << manager.m_connectIfcData.getPxdErrorText() << " "
                                          << manager.m_connectIfcData.m_lastErrorText;
    std::vector<std::string> paths = requestedPaths();
    // Exactly two more requests, the version and the list, show that no library or signature was
    // downloaded.
    ASSERT_EQ(firstRequests + 2, paths.size());
    EXPECT_EQ(std::string(kStubFolder) + "update.txt", paths[firstRequests]);
    EXPECT_EQ("/CACHE/pxdweb/paths.txt", paths[firstRequests + 1]);

    // Not loaded: the cached copy is checked and loaded; a version file with
    // a line end still matches.
    unloadLibrary();
    // A cached version with CR LF must still match "4.3.0", so the cached library is used.
    TempFolder::write(cache() + "update.txt", "4.3.0\r\n");
    // The record is emptied so its first line belongs to this run.
    TempFolder::write(m_work / "pxd.log", "");
    ASSERT_TRUE(runAgain(manager));
    // Four requests past the baseline means two per run, so loading from cache also downloaded
    // nothing.
    EXPECT_EQ(firstRequests + 4, requestedPaths().size());
    EXPECT_EQ("A init", pxdLog().front());
}

TEST_F(PostureTest, AnyOtherCachedVersionIsReplaced)
{
    ConnectMgr& manager = postureManager(libraryRoutes());
    ASSERT_TRUE(manager.processPXDData());
    manager.freePxdApi("");
    // Any cached version other than the served one forces a new download.
    TempFolder::write(cache() + "update.txt", "9.9.9");
    const size_t before = requestedPaths().size();
    ASSERT_TRUE(runAgain(manager));
    EXPECT_TRUE(requested(kLibraryGz));
    // More than the version and list requests were made, so the library was fetched again.
    EXPECT_GT(requestedPaths().size(), before + 2);
    EXPECT_EQ("4.3.0", TempFolder::read(cache() + "update.txt"));
}

TEST_F(PostureTest, SwappedCacheFileIsRefusedAndDownloadedAgain)
{
    ConnectMgr& manager = postureManager(libraryRoutes());
    ASSERT_TRUE(manager.processPXDData());
    unloadLibrary();
    // Another library under the cached name, beside the old signature.
    TempFolder::write(cache() + "libpxd.so", TempFolder::read(m_work / "libB.so"));
    TempFolder::write(m_work / "pxd.log", "");
    const size_t before = requestedPaths().size();
    ASSERT_TRUE(runAgain(manager));
    const std::vector<std::string> log = pxdLog();
    EXPECT_FALSE(contains(log, "B init")) << "the swapped file was loaded";
    EXPECT_TRUE(contains(log, "A init"));
    std::vector<std::string> paths = requestedPaths();
    // Requests from before this run are dropped, so the search below sees only the new download.
    paths.erase(paths.begin(), paths.begin() + static_cast<long>(before));
    EXPECT_NE(paths.end(), std::find(paths.begin(), paths.end(), kLibraryGz));
    EXPECT_EQ(TempFolder::read(VLM_TEST_PXD_A), TempFolder::read(cache() + "libpxd.so"));
}

TEST_F(PostureTest, FileSwappedAfterItsCheckIsNotTheOneLoaded)
{
    // No routes are needed; doPxdApiLaunch is called directly on a local file.
    ConnectMgr& manager = postureManager("");
    TempFolder::write(m_work / "module.so", TempFolder::read(m_work / "libA.so"));
    sign(m_work / "module.so");
    // During its check, the verifier renames unsigned B over module.so.
    SwappingVerifier swapping(m_work / "module.so", m_work / "libB.so");
    COpenedSignedFile::SetVerifierForTest(&swapping);
    manager.m_connectIfcData.setUsePxdApi();
    // A thumbprint is set because the launch fails without one, as LibraryFailuresSetTheirTexts
    // shows.
    manager.m_connectIfcData.setServerCertThumbprint("00AA");
    ASSERT_TRUE(manager.doPxdApiLaunch(m_work / "module.so")) << manager.m_connectIfcData.getPxdErrorText();
    EXPECT_EQ(1, swapping.swaps);
    // "A init" shows that A ran although B sat at the path after the check, so loading did not
    // reopen the path.
    EXPECT_EQ("A init", pxdLog().front());
}

TEST_F(PostureTest, ModuleWhoseSignatureFailsIsRefusedAndNotLoaded)
{
    struct Case {
        const char* name;
        bool signByOther;
        bool corrupt;
    };
    // The two cases are a signature made by another signer, and a library whose bytes were
    // replaced after signing, which leaves a stale .sig.
    const Case cases[] = {{"signed by another signer", true, false}, {"bytes changed after signing", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder gatewayFiles;
        TempFolder::write(gatewayFiles / "lib.so", TempFolder::read(m_work / "libA.so"));
        // sign's second argument is false for the other-signer case.
        sign(gatewayFiles / "lib.so", !c.signByOther);
        if (c.corrupt)
            TempFolder::write(gatewayFiles / "lib.so", TempFolder::read(m_work / "libB.so"));
        // This overwrites the compressed file served by the default route, while the signature
        // route points at gatewayFiles.
        gzip(gatewayFiles / "lib.so", m_work / "libA.so.gz");
        ConnectMgr& manager = postureManager(libraryRoutes(gatewayFiles / "lib.so.sig"));
        EXPECT_FALSE(manager.processPXDData());
        EXPECT_EQ(ConnectIfcData::RESPONSE_PXD_FAILED, manager.m_connectIfcData.getResponseType());
        EXPECT_EQ(nullptr, ConnectMgr::sm_PXDMod);
        EXPECT_TRUE(pxdLog().empty()) << "nothing of the library ran";
        // A refused library leaves nothing in the cache: no version file and no library.
        EXPECT_FALSE(TempFolder::exists(cache() + "update.txt"));
        EXPECT_FALSE(TempFolder::exists(cache() + "libpxd.so"));
        EXPECT_EQ("Posture Assessment: Failed", noticeTexts().back());
        EXPECT_EQ("Posture Assessment Failed: PXD library signature verification failed.",
                  manager.logAndRetreivePXDOrProbixErrorText());
        // The client is dropped so that the next case builds a fresh manager.
        dropClient();
    }
}

TEST_F(PostureTest, LibraryFailuresSetTheirTexts)
{
    ConnectMgr& manager = postureManager(libraryRoutes());
    // -503 yields the slow-network text shown below, which has no "Failed:" prefix.
    setenv("VLM_TEST_PXD_PRELOGIN", "-503", 1);
    EXPECT_FALSE(manager.processPXDData());
    // The slow-network text is shown as it is.
    EXPECT_EQ("Posture Assessment: Connection attempt has failed due to a slow network connection or network "
              "related issue. Please retry the connection.",
              manager.logAndRetreivePXDOrProbixErrorText());

    setenv("VLM_TEST_PXD_PRELOGIN", "7", 1);
    // The launch is called directly; prelogin code 7 gives the generic prelogin-verification text.
    EXPECT_FALSE(manager.doPxdApiLaunch(cache() + "libpxd.so"));
    EXPECT_EQ("Posture Assessment Failed: Probix PXD prelogin verification failed.",
              manager.logAndRetreivePXDOrProbixErrorText());

    unsetenv("VLM_TEST_PXD_PRELOGIN");
    manager.m_connectIfcData.clearServerCertHash();
    // With prelogin unset, the missing thumbprint stops the launch with its own text.
    EXPECT_FALSE(manager.doPxdApiLaunch(cache() + "libpxd.so"));
    EXPECT_EQ("SSL certificate thumbprint unavailable.", manager.m_connectIfcData.getPxdErrorText());
    manager.m_connectIfcData.m_pxdTicket.clear();
    // The thumbprint is still missing here, yet the ticket's text is the one reported.
    EXPECT_FALSE(manager.doPxdApiLaunch(cache() + "libpxd.so"));
    EXPECT_EQ("No PXD Ticket.", manager.m_connectIfcData.getPxdErrorText());
}

TEST_F(PostureTest, StubRunsWithItsArgumentsAsAVector)
{
    // The script writes each argument it receives on its own line, so arguments can be checked one
    // by one.
    TempFolder::write(m_work / "inst.sh", "printf '%s\\n' \"$@\" > '" + m_work / "args" + "'\nexit 0\n");
    sign(m_work / "inst.sh");
    ConnectMgr& manager = postureManager(stubRoutes(m_work / "inst.sh"));
    ASSERT_TRUE(manager.processPXDData()) << manager.m_connectIfcData.getPxdErrorText();
    ConnectIfcData& data = manager.m_connectIfcData;
    // The path list answered 404, so the API is not used and the stub runs instead.
    EXPECT_FALSE(data.getUsePxdApi());
    EXPECT_EQ(ConnectIfcData::RESPONSE_PXD_STUB_SUCCESS, data.getResponseType());
    const std::string port = std::to_string(m_gateway->port());
    // Each argument arrives as its own element without quotes: "-stub" is "0", the group is
    // "Staff", and the -vpnclient value arrives whole despite its spaces.
    const std::vector<std::string> expected = {
        "-ticket", kTicket, "-stub", "0", "-group", "Staff", "-server-certhash",
        "sha1:" + data.getServerCertThumbprint(), "-url",
        "https://localhost:" + port + "/CACHE/pxdweb/install/result.htm", "-vpnclient",
        m_root.path() + "/bin/velmora -connect https://localhost:" + port + "/ -connectparam #pxdtoken=" + kToken,
        "-langselen"};
    EXPECT_EQ(expected, textLines(TempFolder::read(m_work / "args")));
    EXPECT_EQ("2.0", TempFolder::read(cache() + "update.txt"));
    EXPECT_TRUE(requested(std::string(kStubFolder) + "inst.sh.sig"));
    EXPECT_FALSE(m_log.contains(kToken));
    EXPECT_FALSE(m_log.contains(kTicket));
}

TEST_F(PostureTest, StubFailuresEndTheAssessment)
{
    struct Case {
        const char* name;
        std::string body;
        bool sign;
        const char* text;
    };
    const Case cases[] = {
        {"non-zero exit", "exit 3\n", true, "Probix failed to complete without errors."},
        {"runs past its limit", "sleep 30\n", true, "Probix failed to complete without errors."},
        {"unsigned", "exit 0\n", false, "Failed to Launch the Probix PXD stub."},
    };
    // With a 500 ms limit, the sleeping script must be stopped; the check below allows 15 s.
    ConnectMgrComponents::g_postureStubLimitMs = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder files;
        TempFolder::write(files / "inst.sh", c.body);
        if (c.sign)
            sign(files / "inst.sh");
        else
            TempFolder::write(files / "inst.sh.sig", "not a signature");
        ConnectMgr& manager = postureManager(stubRoutes(files / "inst.sh"));
        // A refused download leaves no version file; a run that failed keeps it.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(manager.processPXDData());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        EXPECT_EQ(ConnectIfcData::RESPONSE_PXD_FAILED, manager.m_connectIfcData.getResponseType());
        if (c.sign) {
            EXPECT_EQ(c.text, manager.m_connectIfcData.getPxdErrorText());
        } else {
            EXPECT_EQ("PXD library signature verification failed.", manager.m_connectIfcData.getPxdErrorText());
            EXPECT_FALSE(TempFolder::exists(cache() + "update.txt"));
            // The stub launch itself refuses an unsigned file as well.
            TempFolder::write(m_work / "plain.sh", "exit 0\n");
            EXPECT_FALSE(manager.doPXDStubLaunch(m_work / "plain.sh"));
            EXPECT_EQ(c.text, manager.m_connectIfcData.getPxdErrorText());
        }
        dropClient();
        // The cache is removed so that each case starts with no cached stub or version.
        std::system(("rm -rf '" + cache() + "'").c_str());
    }
}

TEST_F(PostureTest, ModuleListDecidesTheForm)
{
    ConnectMgr& manager = postureManager("");
    const std::string other = "https://elsewhere.example:" + std::to_string(m_gateway->port()) + "/libpxd.so.gz";
    struct Case {
        const char* name;
        std::string route;
        std::string file;
        std::string stubUrl;
    };
    const std::string original = m_gateway->url(kStubFolder);
    // Reading the table: any missing, empty, foreign, unterminated, other-host or "//" entry
    // leaves the stub, API use off and the URL unchanged, while a gateway path, even one ending in
    // CR LF, or a same-gateway URL selects the library and becomes the stub URL as written.
    const Case cases[] = {
        {"no list", textRoute("/CACHE/pxdweb/paths.txt", "", 404), "inst.sh", original},
        {"empty list", textRoute("/CACHE/pxdweb/paths.txt", ""), "inst.sh", original},
        {"no key of this platform", textRoute("/CACHE/pxdweb/paths.txt", "darwin_x64_appid:/a.gz\\n"), "inst.sh",
         original},
        {"no line end", textRoute("/CACHE/pxdweb/paths.txt", "linux_x64_appid:/a.gz"), "inst.sh", original},
        {"another host", textRoute("/CACHE/pxdweb/paths.txt", "linux_x64_appid:" + other + "\\n"), "inst.sh",
         original},
        {"network path", textRoute("/CACHE/pxdweb/paths.txt", "linux_x64_appid://elsewhere/a.gz\\n"), "inst.sh",
         original},
        {"path on the gateway", textRoute("/CACHE/pxdweb/paths.txt", "linux_x64_appid:/CACHE/x/libpxd.so.gz\\r\\n"),
         "libpxd.so", "/CACHE/x/libpxd.so.gz"},
        {"same gateway by URL",
         textRoute("/CACHE/pxdweb/paths.txt", "linux_x64_appid:" + m_gateway->url("/m/libpxd.so.gz") + "\\n"),
         "libpxd.so", m_gateway->url("/m/libpxd.so.gz")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the gateway's routes with only its own path-list route.
        m_gateway->setScript(script(c.route));
        // The URL and API flag are reset each time, because a selecting case rewrites them.
        manager.m_connectIfcData.m_pxdStubUrl = original;
        manager.m_connectIfcData.setUsePxdApi();
        EXPECT_EQ(c.file, manager.getPxdDllFileInformation());
        EXPECT_EQ(c.file == "libpxd.so", manager.m_connectIfcData.getUsePxdApi());
        EXPECT_EQ(c.stubUrl, manager.m_connectIfcData.m_pxdStubUrl);
    }
}

TEST_F(PostureTest, AvailableVersionFromTheGateway)
{
    ConnectMgr& manager = postureManager("");
    struct Case {
        const char* body;
        long rc;
        const char* version;
    };
    // "4.3.0\r\n\n" is trimmed to "4.3.0" with rc 0; an empty body gives UNKNOWN; a body of only
    // CR LF gives UNEXPECTED; both failures also clear "old".
    const Case cases[] = {{"4.3.0\\r\\n\\n", 0, "4.3.0"},
                          {"", static_cast<long>(CONNECTMGR_ERROR_UNKNOWN), ""},
                          {"\\r\\n", static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED), ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        m_gateway->setScript(script(textRoute(std::string(kStubFolder) + "update.txt", c.body)));
        std::string version = "old";
        EXPECT_EQ(c.rc, manager.getPXDAvailableVersion(version));
        EXPECT_EQ(c.version, version);
    }
    // Without a version the assessment fails before anything is fetched.
    EXPECT_FALSE(manager.launchPXDStub());
    EXPECT_EQ("Unable to get the available PXD version from the secure gateway.",
              manager.m_connectIfcData.getPxdErrorText());
    EXPECT_EQ(ConnectIfcData::RESPONSE_PXD_FAILED, manager.m_connectIfcData.getResponseType());
}

TEST_F(PostureTest, StateCallbackMovesTheApiState)
{
    ConnectMgr& manager = idleManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    data.resetPXDApiState();
    struct Step {
        uint32_t state;
        PXDApiStateType expected;
    };
    // 1 and 10 count only after another state was reported; 2 is final.
    const Step steps[] = {{10, PXD_API_STATE_LAUNCHED}, {1, PXD_API_STATE_LAUNCHED}, {5, PXD_API_STATE_SCANNING},
                          {3, PXD_API_STATE_SCANNING},  {10, PXD_API_STATE_SCAN_DONE}, {5, PXD_API_STATE_SCAN_DONE}};
    // The header is followed by 32 more bytes, and = {} zeroes the whole block before each strcpy.
    struct {
        pxd_state head;
        char text[32];
    } message = {};
    std::strcpy(message.head.message, "Firewall: on");
    for (const Step& s : steps) {
        message.head.state = s.state;
        // Kind 4 is used for every step, so only the state moves and the scan text is not set.
        message.head.messageKind = 4;
        ConnectMgr::handlePxdApiStateCB(&manager, &message.head);
        EXPECT_EQ(s.expected, data.getPXDApiState()) << s.state;
    }
    // Kind 16 is kept as the scan text; kind 1 too; kind 2 only logged.
    message.head.messageKind = 16;
    ConnectMgr::handlePxdApiStateCB(&manager, &message.head);
    EXPECT_EQ("Firewall: on", data.getProbixText());
    std::strcpy(message.head.message, "Antivirus: missing");
    message.head.messageKind = 2;
    ConnectMgr::handlePxdApiStateCB(&manager, &message.head);
    // Kind 2 leaves the scan text at its previous value.
    EXPECT_EQ("Firewall: on", data.getProbixText());
    message.head.messageKind = 1;
    ConnectMgr::handlePxdApiStateCB(&manager, &message.head);
    EXPECT_EQ("Antivirus: missing", data.getProbixText());
    // Kind 1 replaces the scan text and also logs it with the "Probix Error:" prefix.
    EXPECT_TRUE(m_log.contains("Probix Error: Antivirus: missing"));
    // The scan text wins over the error text, once.
    data.setPxdErrorText("Probix Initialize error.");
    EXPECT_EQ("Posture Assessment Failed: Antivirus: missing", manager.logAndRetreivePXDOrProbixErrorText());
    // The second call returns the stored error text, so the first call used up the scan text.
    EXPECT_EQ("Posture Assessment Failed: Probix Initialize error.", manager.logAndRetreivePXDOrProbixErrorText());
    ConnectMgr::handlePxdApiStateCB(nullptr, &message.head);
    // A null manager and a null state are each logged rather than used.
    ConnectMgr::handlePxdApiStateCB(&manager, nullptr);
    EXPECT_TRUE(m_log.contains("Invalid argument: ptr null"));
    EXPECT_TRUE(m_log.contains("Invalid argument: state null"));
}

TEST_F(PostureTest, StubCommandLineText)
{
    ConnectMgr& manager = idleManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    data.setHost("https://gw.example.com/");
    data.setOrigURL("https://gw.example.com/");
    data.m_pxdToken = "T0K";
    data.m_pxdTicket = "TK";
    data.m_pxdStubUrl = "https://gw.example.com/CACHE/pxdweb/install/binaries/";
    data.m_pxdStartUrl = "/CACHE/pxdweb/install/result.htm";
    data.setServerCertThumbprint("AB12");
    // No client certificate and no start-before-logon: two blanks where the
    // client item would stand; the group is empty.
    EXPECT_EQ("-ticket \"TK\" -stub \"0\" -group \"\" -server-certhash \"sha1:AB12\"  -url "
              "\"https://gw.example.com/CACHE/pxdweb/install/result.htm\" -vpnclient \"" +
                  m_root.path() +
                  "/bin/velmora -connect https://gw.example.com/ -connectparam #pxdtoken=T0K\" -langselen",
              manager.buildPXDStubCmdLine());
    data.m_pxdTicket.clear();
    // An empty ticket gives an empty command line.
    EXPECT_EQ("", manager.buildPXDStubCmdLine());

    std::string text = "  a  b c ";
    std::string blanks = " ";
    std::vector<std::string> pieces;
    manager.Split(text, blanks, pieces);
    // Leading, trailing and repeated blanks produce no empty pieces.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), pieces);
}

TEST_F(PostureTest, FailedDownloadIntoTheCacheFallsBackToATemporaryFolder)
{
    const std::string routes = libraryRoutes();
    // The first module request fails, the second succeeds.
    const std::string failing = "\"GET " + std::string(kLibraryGz) + "\": [{\"status\": 404, \"body\": \"busy\"}, " +
                                "{\"status\": 200, \"file\": \"" + m_work / "libA.so.gz" + "\"}]";
    ConnectMgr& manager = postureManager(routes + ", " + failing);
    ASSERT_TRUE(manager.processPXDData()) << manager.m_connectIfcData.getPxdErrorText();
    EXPECT_EQ("A init", pxdLog().front());
    // Not cached: the version file is not written, the temporary copy is gone.
    EXPECT_FALSE(TempFolder::exists(cache() + "update.txt"));
    const std::string used = manager.m_connectIfcData.getDestFilePath();
    // Position 0 means the path used starts with /tmp/vpn.
    EXPECT_EQ(0u, used.find("/tmp/vpn")) << used;
    // The folder of the temporary copy was removed once the library loaded.
    EXPECT_FALSE(TempFolder::exists(used.substr(0, used.rfind('/'))));
}

TEST_F(PostureTest, DecompressionAndCacheFailures)
{
    struct Case {
        const char* name;
        std::function<void(PostureTest&)> prepare;
        const char* text;
    };
    // The cases are non-gzip bytes, output over a 1000-byte limit, and a file standing where the
    // cache folder must be.
    const Case cases[] = {
        {"not gzip data", [](PostureTest& t) { TempFolder::write(t.m_work / "libA.so.gz", "plain bytes"); },
         "Error decompressing the Probix PXD library."},
        {"larger than allowed", [](PostureTest&) { ConnectMgrComponents::g_maxDecompressedBytes = 1000; },
         "Error decompressing the Probix PXD library."},
        {"cache folder is a file",
         [](PostureTest& t) {
             // The trailing slash is removed, the parent is created, and a file takes the folder's
             // own name, so the folder cannot be made.
             const std::string folder = t.cache().substr(0, t.cache().size() - 1);
             ASSERT_TRUE(MakeSureDirectoryPathExists(folder.substr(0, folder.rfind('/')).c_str()));
             TempFolder::write(folder, "a file");
         },
         "Error locating the Probix PXD cache directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is compressed again on each pass because the first case overwrites it.
        gzip(m_work / "libA.so", m_work / "libA.so.gz");
        c.prepare(*this);
        ConnectMgr& manager = postureManager(libraryRoutes());
        EXPECT_FALSE(manager.processPXDData());
        EXPECT_EQ(c.text, manager.m_connectIfcData.getPxdErrorText());
        EXPECT_EQ(nullptr, ConnectMgr::sm_PXDMod);
        EXPECT_FALSE(TempFolder::exists(cache() + "update.txt"));
        // Restores the 256 MiB limit that the second case lowers.
        ConnectMgrComponents::g_maxDecompressedBytes = 256ull * 1024 * 1024;
        dropClient();
        // Both the cache folder and a file at its name are removed, as the third case leaves the
        // latter.
        std::system(("rm -rf '" + cache() + "' '" + cache().substr(0, cache().size() - 1) + "'").c_str());
    }
}
