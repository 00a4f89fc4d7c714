// Named English texts of the user interface and their translation through
// the message catalogue. The constant's value is both what an untranslated
// user sees and the catalogue key of its translations. The constants are
// built before main and only read afterwards: any thread may read them.
#pragma once

#include <string>

class UITranslator {
public:
    static const std::string Connect;
    static const std::string NotAvailable;
    static const std::string None;
    static const std::string SessionDisconnectNone;
    static const std::string ClientNameVersion;
    static const std::string ErrorSavingPreferences;

    // The translation of any English text (MsgCatalog::getMessage); "" for "".
    static std::string Translate(const std::string& key);
    // Translates into this object's last-translation string; returns a copy.
    std::string translate(const std::string& key);

private:
    std::string m_lastTranslation;
};
