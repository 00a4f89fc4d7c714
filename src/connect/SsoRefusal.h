// Why a single sign-on form cannot be answered here: the catalogue text
// (translated) and its error code.
#pragma once

#include <string>

void SsoRefusal(bool osSupportsSso, bool beforeLogon, std::string& message, int& code);
