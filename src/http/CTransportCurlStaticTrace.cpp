// The gateway transport's libcurl trace, logged with secrets masked.
#include "CTransportCurlStatic.h"

#include <string>

#include "CAppLog.h"
#include "CHttpLogMask.h"
#include "CStringUtils.h"

int CTransportCurlStatic::curl_trace_cb(CURL*, curl_infotype type, char* text, size_t size, void*)
{
    if (type != CURLINFO_TEXT || text == nullptr)
        return 0;
    const std::string component = CAppLog::IsLogVerboseMessage(kCurlComponent, 2);
    if (component.empty())
        return 0;
    std::string line(text, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // libcurl names the cookies it stores with their values, and the user of
    // an authentication: masked, as the logged headers are.
    CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component, 2, "%s",
                               CStringUtils::removeUserInfo(CHttpLogMask::CurlText(line)).c_str());
    return 0;
}
