// The gateway exchange's posture and downloader requests: the PXD token
// check, the posture update file, library paths, stub and bypass, the
// update file and the downloader.
#include "ConnectIfc.h"

#include "CAppLog.h"
#include "CCEvent.h"
#include "CHttpHeaderResponse.h"
#include "CIPAddr.h"
#include "CStringUtils.h"
#include "CTransport.h"
#include "ConnectIfcPrivate.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "URL.h"

using ConnectIfcPrivate::isCode;
using ConnectIfcPrivate::kAggAuthHeader;
using ConnectIfcPrivate::wipeGatewayText;

// ---------------------------------------------------------------- posture and downloader

void ConnectIfc::finishFetch(ConnectIfcData& data, long rc, bool removeCookie)
{
    // Shared tail of every fetch below. It removes the posture cookie only when this call added
    // it, closes any file downloader and records the text for rc. With rc 0 that text is null.
    if (m_pTransport != nullptr) {
        if (removeCookie)
            m_pTransport->RemoveLastFromRequestHeader("Cookie");
        m_pTransport->CloseFileDownloader();
    }
    data.setLastError(TranslateStatusCode(rc), rc, false);
}

// Builds the header value "pxdweb=" plus the token and hands it to the transport. It then wipes
// the local copy, so the token only stays in the transport's header list.
long ConnectIfc::addPostureCookie(ConnectIfcData& data, bool& added)
{
    std::string cookie = "pxdweb=" + data.m_pxdToken;
    const long rc = m_pTransport->AddRequestHeader("Cookie", cookie, false);
    wipeGatewayText(cookie);
    // Callers pass this flag on to finishFetch or the cleanup code. A failed add therefore never
    // makes them strip a Cookie header that some earlier step put there.
    added = rc == 0;
    return rc;
}

long ConnectIfc::sameHostCheck(ConnectIfcData& data)
{
    // Compares without regard to letter case, so hosts that differ only in capitals count as the
    // same gateway.
    if (CStringUtils::toLower(m_pTransport->GetHost()) != CStringUtils::toLower(data.getHost()))
        return CONNECTIFC_ERROR_HOST_CHANGED;
    return 0;
}

// Checks run in a fixed order: missing transport first, then the caller's state result, then the
// host. A call made before the transport exists is therefore reported as not initialized, even
// when its state is also wrong.
long ConnectIfc::requestPreconditions(ConnectIfcData& data, long stateCheck)
{
    if (m_pTransport == nullptr)
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (stateCheck != 0)
        return stateCheck;
    if (!data.hasHost())
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    return 0;
}

long ConnectIfc::checkPXDTokenValidity(ConnectIfcData& data)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Checking PXD token for validity.");
    const bool library = data.getUsePxdApi();
    // Picks which entry of the timeout table bounds the loop. Library mode starts from the PXD API
    // state, clamped to 3; plain mode always uses entry 3.
    uint32_t index = library ? static_cast<uint32_t>(data.getPXDApiState()) : 3;
    if (index > 3)
        index = 3;
    const ConnectIfcData::Operation savedOpcode = data.getOpcode();
    // In library mode, while the credential prompt has not been shown and this is not a
    // verify-only call, the check returns success at once. It has not polled, and the response
    // type is left unchanged.
    if (library && !data.getUserPromptDisplayed() && !data.getVerifyPXDTokenOnly()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Displaying user credential prompts while the PXD scan is running.");
        return 0;
    }
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    if (m_bHttpNotAllowed)
        return CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED;
    long rc = 0;
    bool cookieAdded = false;
    // Each branch sets one error. Only when none applies is the transport host compared with the
    // data's host.
    if (m_exchangeState == STATE_AUTHENTICATED)
        rc = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    else if (m_pTransport == nullptr)
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    else if (!data.hasHost())
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    else if (!data.hasPXDToken())
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    else
        rc = sameHostCheck(data);
    if (rc == 0)
        rc = m_pTransport->SetPeerURL(data.getPXDWaitUrl(), true);
    // Any earlier aggregate-auth header is removed before the current flag is added, so the field
    // appears at most once per poll.
    if (rc == 0 && !data.m_aggAuthFlag.empty()) {
        m_pTransport->RemoveLastFromRequestHeader(kAggAuthHeader);
        rc = m_pTransport->AddRequestHeader(kAggAuthHeader, data.m_aggAuthFlag, false);
    }
    if (rc == 0)
        rc = addPostureCookie(data, cookieAdded);
    // Each poll is a plain GET: the credentials of an earlier request are not
    // sent again.
    if (rc == 0)
        rc = m_pTransport->SetUseHttpGet(true);
    if (rc == 0)
        rc = m_pTransport->SetRequestString("");
    if (rc == 0)
        rc = m_pTransport->SetConnectTimeout(30);
    if (rc == 0)
        rc = m_pTransport->SetSendTimeout(30);
    if (rc == 0)
        rc = m_pTransport->SetReceiveTimeout(30);
    // Setup failed before polling began. The cookie is undone only if it was added, and the
    // caller's opcode is restored before the error is recorded.
    if (rc != 0) {
        if (m_pTransport != nullptr && cookieAdded)
            m_pTransport->RemoveLastFromRequestHeader("Cookie");
        data.setOpcode(savedOpcode);
        data.setLastError(TranslateStatusCode(rc), rc, false);
        return rc;
    }
    data.setOpcode(ConnectIfcData::OPERATION_GET);
    // Marks the object as waiting for the duration of the loop. Each exit path that leaves the
    // loop clears it again.
    m_bWaitingForPosture = true;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Waiting for PXD token validity result.");
    int64_t counter = 0;
    long last = 0;
    bool verified = false;
    bool fired = false;
    while (true) {
        if (library) {
            // The library can unload between passes. That ends the wait with an invalid-token
            // result, and rc stays nonzero, so the completion block below is skipped.
            if (!data.isPxdApiInitialized()) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "PXD isn't loaded. Setting token to invalid.");
                m_bWaitingForPosture = false;
                rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
                break;
            }
            const uint32_t state = static_cast<uint32_t>(data.getPXDApiState());
            // Only states 0 to 2 move the index. A change restarts the pass count under the new
            // state's limit, and a state above 2 keeps the previous limit.
            if (state != index && state <= 2) {
                index = state;
                counter = 0;
            }
        }
        bool failedSend = false;
        // Requests go out on every pass in plain mode, but in library mode only while the API
        // state is 2.
        if (!library || index == 2) {
            populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
            const long sent = m_pTransport->SendRequest();
            if (sent != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CTransport::SendRequest", sent);
                milliseconds_sleep(sm_failedPollSleepMs);
                // Together with the increment at the bottom, a failed send costs five passes. For
                // example, with a limit of 60 passes, twelve failed sends in a row end the loop.
                counter += 4;
                last = sent;
                failedSend = true;
            } else {
                noteClientCertFailure(data);
                last = 0;
                // A redirect reply is what marks the token as accepted. The peer URL and the
                // Location value are saved for the caller.
                if (m_pTransport->GetResponseHeader().isRedirect()) {
                    data.setPXDTokenVerified();
                    data.setResponseType(ConnectIfcData::RESPONSE_PXD_TOKEN_VALID);
                    data.setURL(m_pTransport->GetPeerURL());
                    data.setLocation(m_pTransport->GetResponseHeader().getLocation());
                    verified = true;
                    break;
                }
            }
        }
        if (!failedSend) {
            // Plain mode also polls the PXD event without blocking. A wait result of 0 counts as
            // fired; any other result is kept in last and becomes the error if the loop runs out.
            if (!library && !data.hasPXDEventFired() && data.getPXDEvent() != nullptr) {
                const unsigned long waited = data.getPXDEvent()->WaitEvent(0);
                if (waited == 0) {
                    data.setPXDEventFired();
                    data.setResponseType(ConnectIfcData::RESPONSE_PXD_EVENT_FIRED);
                    last = 0;
                    fired = true;
                    break;
                }
                last = static_cast<long>(waited);
            }
            milliseconds_sleep(sm_pollSleepMs);
        }
        ++counter;
        // The table entry divided by 1000 is the number of passes allowed. An entry of 60000, for
        // example, allows 60 passes.
        if (counter >= sm_PXDApiStateTimeoutValues[index] / 1000)
            break;
    }
    if (rc == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD token validity check completed.");
        m_bWaitingForPosture = false;
        const int64_t limit = sm_PXDApiStateTimeoutValues[index] / 1000;
        // Only an exact hit on the limit gives token-invalid here. Failed sends add five at a time
        // and can step past the limit, for example from 58 to 63 with a limit of 60. In that case
        // this test fails, and the last send error is returned instead.
        if (!verified && !fired && counter == limit) {
            rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
        } else {
            // Points the transport back at the data's URL. After a redirect this is the peer URL
            // saved during polling.
            m_pTransport->SetPeerURL(data.getURL(), true);
            if (!verified && !fired && last != 0) {
                rc = last;
            } else if (!verified && !fired) {
                rc = CONNECTIFC_ERROR_PXD_TOKEN_INVALID;
            } else {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", verified ? "PXD Token is now valid" : "PXD Event Fired");
            }
        }
    }
    // Runs on every path that reached polling, including an unloaded library, so the posture
    // cookie never outlives the check.
    m_pTransport->RemoveLastFromRequestHeader("Cookie");
    data.setOpcode(savedOpcode);
    data.setLastError(TranslateStatusCode(rc), rc, false);
    return rc;
}

void ConnectIfc::takeUpdateFile(ConnectIfcData& data)
{
    data.setResponseType(ConnectIfcData::RESPONSE_UPDATE_FILE_SUCCESS);
    // The body is only copied into the response string for text content types. The content type is
    // then classified either way.
    if (m_pTransport->GetResponseHeader().isContentTypeText())
        data.setResponseString(responseBody());
    convertContentTypeToXML(data);
}

long ConnectIfc::getPXDUpdateFileContent(ConnectIfcData& data)
{
    long rc = requestPreconditions(data, 0);
    if (rc == 0 && !data.hasPXDData())
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    bool cookie = false;
    // Unlike the other fetches, a changed host is not an error here. The transport is re-pointed
    // at the data's URL and given the group URL cookie, if one is held.
    if (rc == 0 && sameHostCheck(data) != 0) {
        rc = m_pTransport->SetPeerURL(data.getURL(), true);
        if (rc == 0 && data.hasGroupURLCookie())
            rc = m_pTransport->SetGroupURLCookie(data.getGroupURLCookie());
    }
    if (rc == 0 && (data.m_pxdStubUrl.empty() || data.m_pxdToken.empty()))
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    if (rc == 0) {
        // The update file sits beside the stub. For example, "/CACHE/pxd/stub.bin" gives
        // "/CACHE/pxd/update.txt". A stub URL without a slash gives just "/update.txt".
        const size_t slash = data.m_pxdStubUrl.rfind('/');
        const std::string url =
            (slash == std::string::npos ? std::string() : data.m_pxdStubUrl.substr(0, slash)) + "/update.txt";
        rc = addPostureCookie(data, cookie);
        if (rc == 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD version file located");
            rc = sendRequest(data, url, 8, false, true, "");
        }
    }
    if (rc == 0)
        takeUpdateFile(data);
    finishFetch(data, rc, cookie);
    return rc;
}

long ConnectIfc::getPxdDllFileContent(ConnectIfcData& data)
{
    long rc = requestPreconditions(data, 0);
    if (rc == 0 && !data.hasPXDData())
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    if (rc == 0)
        rc = sameHostCheck(data);
    bool cookie = false;
    if (rc == 0)
        rc = addPostureCookie(data, cookie);
    if (rc == 0) {
        URL url(data.getHostURL());
        url.setLocation("/CACHE/pxdweb/paths.txt");
        rc = sendRequest(data, url.getURL(URL::PROTOCOL_HTTPS), 5, false, true, "");
    }
    if (rc == 0) {
        // A send that succeeds can still carry a non-OK status. Both that case and an HTTP-error
        // return code are reported as a failed download; other transport errors pass through
        // unchanged.
        if (m_pTransport->GetResponseHeader().isOk()) {
            takeUpdateFile(data);
        } else {
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    } else if (isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR)) {
        rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
    }
    finishFetch(data, rc, cookie);
    return rc;
}

long ConnectIfc::checkPostureStubState(ConnectIfcData& data)
{
    // Protocol type 2 requires an idle exchange and type 1 a connected one. Any other type passes,
    // and the result is fed to requestPreconditions, which checks the transport first.
    if (data.m_protocolType == static_cast<ConnectProtocolType>(2) && m_exchangeState != STATE_IDLE)
        return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    if (data.m_protocolType == static_cast<ConnectProtocolType>(1) && m_exchangeState != STATE_CONNECTED)
        return CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    return 0;
}

long ConnectIfc::getPXDStub(ConnectIfcData& data)
{
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    long rc = requestPreconditions(data, checkPostureStubState(data));
    bool cookie = false;
    if (rc == 0 && data.getDestFilePath().empty())
        rc = CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    if (rc == 0 && !data.hasPXDData())
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    if (rc == 0)
        rc = sameHostCheck(data);
    if (rc == 0)
        rc = addPostureCookie(data, cookie);
    if (rc == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD Stub located");
        // The destination file must open before anything is sent. The error text shown depends on
        // whether the last response header was a not-found reply.
        if (!m_pTransport->SetFileDownloader(data.getDestFilePath())) {
            data.setPxdErrorText(m_pTransport->GetResponseHeader().isNotFound()
                                     ? "Compatible Posture Assessment package not found on the server. Please "
                                       "contact your network administrator."
                                     : "Download of Probix library failed, cannot update cache.");
            rc = CONNECTIFC_ERROR_FILE_OPEN_FAILED;
        }
    }
    if (rc == 0) {
        rc = sendRequest(data, data.m_pxdStubUrl, 180, false, true, "");
        // The file is closed right after the transfer, whatever the outcome, before the status is
        // inspected. finishFetch calls close again later.
        m_pTransport->CloseFileDownloader();
        if (rc != 0) {
            data.setPxdErrorText("Unable to download PXD library. Please try again");
        } else if (m_pTransport->GetResponseHeader().isOk()) {
            data.setResponseType(ConnectIfcData::RESPONSE_PXD_STUB_SUCCESS);
        } else {
            data.setPxdErrorText("Unable to download PXD library. Please try again");
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    }
    finishFetch(data, rc, cookie);
    return rc;
}

long ConnectIfc::doPXDBypass(ConnectIfcData& data)
{
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    long rc = requestPreconditions(data, checkPostureStubState(data));
    bool cookie = false;
    // For protocol type 2 the transport is first pointed at the data's URL. That URL is cached as
    // the original, and the chosen address is pinned if one was selected.
    if (rc == 0 && data.m_protocolType == static_cast<ConnectProtocolType>(2)) {
        rc = m_pTransport->SetPeerURL(data.getURL(), true);
        m_pTransport->CachePeerURLAsOrigURL();
        if (const CIPAddr* address = selectedAddress(data))
            m_pTransport->SetPeerAddress(*address);
    }
    if (rc == 0)
        rc = sameHostCheck(data);
    if (rc == 0)
        rc = m_pTransport->SetUseHttpGet(false);
    if (rc == 0) {
        // The credentials are sent as a POST body of newline-joined fields. The local copy is
        // wiped once the transport holds it.
        std::string body = getRequestStringFromCredentials(data, "\n", 0);
        rc = m_pTransport->SetRequestString(body);
        wipeGatewayText(body);
    }
    if (rc == 0 && data.m_pxdToken.empty())
        rc = CONNECTIFC_ERROR_NEED_PXD_DATA;
    if (rc == 0) {
        URL url(data.getHostURL());
        url.setLocation("/+QRNXE+/pxdweb/scan.xml");
        rc = m_pTransport->SetPeerURL(url.getURL(URL::PROTOCOL_HTTPS), true);
    }
    if (rc == 0)
        rc = addPostureCookie(data, cookie);
    if (rc == 0) {
        // The bypass request goes out with no client certificate set.
        m_pTransport->SetClientCert(nullptr);
        populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
        rc = m_pTransport->SendRequest();
        // A send error keeps the transport's code but marks the host unreachable. An answer other
        // than OK is reported as a failed download.
        if (rc != 0) {
            data.setResponseType(ConnectIfcData::RESPONSE_HOST_UNREACHABLE);
        } else if (m_pTransport->GetResponseHeader().isOk()) {
            data.setResponseType(ConnectIfcData::RESPONSE_PXD_BYPASS_SUCCESS);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD bypassed");
        } else {
            data.setResponseType(ConnectIfcData::RESPONSE_HOST_UNREACHABLE);
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    }
    // The form body is not left on the transport.
    if (m_pTransport != nullptr)
        m_pTransport->SetRequestString("");
    finishFetch(data, rc, cookie);
    return rc;
}

long ConnectIfc::downloaderPreconditions(ConnectIfcData& data)
{
    // Downloader fetches require an authenticated exchange. Otherwise the state error is passed
    // through requestPreconditions, after the transport check.
    return requestPreconditions(
        data, m_exchangeState != STATE_AUTHENTICATED ? static_cast<long>(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED) : 0);
}

long ConnectIfc::findPackageURL(ConnectIfcData& data, std::string& package)
{
    // These checks apply only when no aggregate-auth flag is held. A config cookie is then
    // required, and if the last reply set a session cookie, the host must not have changed.
    if (data.m_aggAuthFlag.empty()) {
        if (!data.hasConfigCookie())
            return CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
        if (hasCookie(COOKIE_SESSION) && sameHostCheck(data) != 0)
            return CONNECTIFC_ERROR_HOST_CHANGED;
    }
    package = getPackageURL(data);
    return 0;
}

long ConnectIfc::getUpdateFileContent(ConnectIfcData& data)
{
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    // A gateway that refuses HTTPS access stops the fetch before any other check.
    long rc = m_bHttpNotAllowed ? static_cast<long>(CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED) : downloaderPreconditions(data);
    std::string package;
    if (rc == 0)
        rc = findPackageURL(data, package);
    if (rc == 0 && package.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to locate Update file");
        rc = CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND;
    }
    if (rc == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Update file located");
        rc = sendRequest(data, package + "/binaries/update.txt", 8, false, true, "");
    }
    if (rc == 0) {
        // On success the data's URL becomes the package's index page, for the caller's next step.
        data.setURL(package + "/index.html");
        takeUpdateFile(data);
    }
    finishFetch(data, rc, false);
    return rc;
}

long ConnectIfc::getDownloader(ConnectIfcData& data)
{
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    long rc = downloaderPreconditions(data);
    if (rc == 0 && data.getDestFilePath().empty())
        rc = CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    std::string package;
    if (rc == 0)
        rc = findPackageURL(data, package);
    if (rc == 0 && package.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectIfc::getPackageURL() is empty, unable to locate downloader");
        rc = CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND;
    } else if (rc == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloader located");
    }
    if (rc == 0 && !m_pTransport->SetFileDownloader(data.getDestFilePath()))
        rc = CONNECTIFC_ERROR_FILE_OPEN_FAILED;
    if (rc == 0) {
        // The transfer writes into the file opened above. The file is closed before the status is
        // read.
        rc = sendRequest(data, package + "/binaries/" + kDownloaderScriptName, 180, false, true, "");
        m_pTransport->CloseFileDownloader();
        noteClientCertFailure(data);
        if (rc == 0 && m_pTransport->GetResponseHeader().isOk()) {
            data.setURL(package + "/index.html");
            data.setResponseType(ConnectIfcData::RESPONSE_DOWNLOADER_SUCCESS);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloader downloaded");
        } else if (rc == 0 || isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR)) {
            rc = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
        }
    }
    finishFetch(data, rc, false);
    return rc;
}
