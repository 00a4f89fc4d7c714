/*
 * Picks the refusal for a single sign-on form: the operating-system check comes first, then Start
 * Before Logon, else the remaining case.
 */
#include "SsoRefusal.h"

#include "MsgCatalog.h"

void SsoRefusal(bool osSupportsSso, bool beforeLogon, std::string& message, int& code)
{
    const char* text;
    if (!osSupportsSso) {
        text = "Single sign-on authentication is not supported on this operating system version.";
        code = 1009;
    } else if (beforeLogon) {
        text = "The requested authentication type is not supported during Start Before Logon.";
        code = 1002;
    } else {
        text = "The requested authentication type is not supported in Tivarel CLI.";
        code = 1003;
    }
    // The chosen English text serves as the catalogue key; message receives its translation.
    MsgCatalog::getMessage(text, message);
}
