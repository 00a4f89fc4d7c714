// The ifconfig fall-back of the interface listing: "/sbin/ifconfig -vv" run
// and its lines read into the properties of each interface.
#include "CNetInterface.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "CAppLog.h"
#include "CCommandShell.h"
#include "ReturnCodes.h"

namespace {

// Pieces of the "ifconfig -vv" lines the listing reads; each reads the line
// from its start, the way the ifconfig output is laid out.
bool isIfconfigSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isIfconfigDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isIfconfigHexDigit(char c)
{
    return isIfconfigDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isIfconfigNameChar(char c)
{
    return isIfconfigDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// End of the run of characters from pos on that pred accepts.
size_t ifconfigRunEnd(const std::string& line, size_t pos, bool (*pred)(char))
{
    while (pos < line.size() && pred(line[pos]))
        ++pos;
    return pos;
}

// At pos: one or more spaces, then word. The position after the word, or npos.
size_t ifconfigSpacedWord(const std::string& line, size_t pos, const char* word)
{
    const size_t start = ifconfigRunEnd(line, pos, isIfconfigSpace);
    if (start == pos || line.compare(start, std::strlen(word), word) != 0)
        return std::string::npos;
    return start + std::strlen(word);
}

// At pos: one or more spaces, then a run that pred accepts, kept in value.
// The position after the run, or npos.
size_t ifconfigSpacedRun(const std::string& line, size_t pos, bool (*pred)(char), std::string& value)
{
    const size_t start = ifconfigRunEnd(line, pos, isIfconfigSpace);
    const size_t end = ifconfigRunEnd(line, start, pred);
    if (start == pos || end == start)
        return std::string::npos;
    value = line.substr(start, end - start);
    return end;
}

// "<name>: ..." starts the block of an interface.
bool readIfconfigHeader(const std::string& line, std::string& name)
{
    const size_t end = ifconfigRunEnd(line, 0, isIfconfigNameChar);
    if (end == 0 || end + 1 >= line.size() || line[end] != ':' || !isIfconfigSpace(line[end + 1]))
        return false;
    name = line.substr(0, end);
    return true;
}

// "<spaces>eflags=<digits><FLAG,FLAG>": the text between the angle brackets,
// on one line.
bool readIfconfigEflags(const std::string& line, std::string& flags)
{
    const size_t digits = ifconfigSpacedWord(line, 0, "eflags=");
    if (digits == std::string::npos)
        return false;
    const size_t open = ifconfigRunEnd(line, digits, isIfconfigDigit);
    if (open == digits || open >= line.size() || line[open] != '<')
        return false;
    const size_t close = line.find('>', open + 1);
    if (close == std::string::npos)
        return false;
    const std::string inner = line.substr(open + 1, close - open - 1);
    if (inner.find_first_of("\r\n") != std::string::npos)
        return false;
    flags = inner;
    return true;
}

// At pos: "0x<hex>[)] family: <digits> subfamily: <digits>".
bool readIfconfigTypeValues(const std::string& line, size_t pos, std::string& type, std::string& family,
                            std::string& subfamily)
{
    if (line.compare(pos, 2, "0x") != 0)
        return false;
    const size_t hexEnd = ifconfigRunEnd(line, pos + 2, isIfconfigHexDigit);
    if (hexEnd == pos + 2)
        return false;
    size_t next = hexEnd;
    if (next < line.size() && line[next] == ')')
        ++next;
    std::string familyText;
    std::string subfamilyText;
    next = ifconfigSpacedWord(line, next, "family:");
    if (next != std::string::npos)
        next = ifconfigSpacedRun(line, next, isIfconfigDigit, familyText);
    if (next != std::string::npos)
        next = ifconfigSpacedWord(line, next, "subfamily:");
    if (next != std::string::npos)
        next = ifconfigSpacedRun(line, next, isIfconfigDigit, subfamilyText);
    if (next == std::string::npos)
        return false;
    type = line.substr(pos, hexEnd - pos);
    family = familyText;
    subfamily = subfamilyText;
    return true;
}

// "<spaces>type: <description> (0x<hex>) family: <n> subfamily: <n>". The
// description runs to the first "(" at most; the value after that "(" is
// taken when it fits, else the last "0x" value before it that does.
bool readIfconfigType(const std::string& line, std::string& type, std::string& family, std::string& subfamily)
{
    const size_t start = ifconfigSpacedWord(line, 0, "type:");
    if (start == std::string::npos)
        return false;
    const size_t paren = line.find('(', start);
    const size_t limit = paren == std::string::npos ? line.size() : paren;
    if (limit == start)
        return false;
    if (paren != std::string::npos && readIfconfigTypeValues(line, paren + 1, type, family, subfamily))
        return true;
    for (size_t pos = limit - 1; pos > start; --pos) {
        if (readIfconfigTypeValues(line, pos, type, family, subfamily))
            return true;
    }
    return false;
}

// "<spaces>effective interface: <name>": the interface this one delegates to.
bool readIfconfigDelegate(const std::string& line, std::string& name)
{
    size_t next = ifconfigSpacedWord(line, 0, "effective");
    if (next != std::string::npos)
        next = ifconfigSpacedWord(line, next, "interface:");
    if (next == std::string::npos)
        return false;
    return ifconfigSpacedRun(line, next, isIfconfigNameChar, name) != std::string::npos;
}

}  // namespace

unsigned long CNetInterface::findInterfaceInfoViaIfconfig(std::map<std::string, IFCONFIG_INFO>& map) const
{
    map.clear();
    std::list<std::string> lines;
    CCommandShell shell("/sbin/ifconfig -vv");
    unsigned long rc = shell.Execute(lines);
    if (rc != 0) {
        VLM_LOG_RC('E', "CCommandShell::Execute", rc);
        return rc;
    }
    return parseIfconfigLines(lines, map);
}

unsigned long CNetInterface::parseIfconfigLines(const std::list<std::string>& lines,
                                                std::map<std::string, IFCONFIG_INFO>& map)
{
    map.clear();
    try {
        std::string current;
        bool awdlSeen = false;
        bool directLinkSeen = false;
        for (const std::string& line : lines) {
            std::string name;
            if (readIfconfigHeader(line, name)) {
                current = name;
                awdlSeen = false;
                directLinkSeen = false;
                continue;
            }
            if (current.empty()) {
                continue;
            }
            std::string flags;
            if (readIfconfigEflags(line, flags)) {
                if (flags.find("AWDL") != std::string::npos) {
                    awdlSeen = true;
                    continue;
                }
                if (flags.find("DIRECTLINK") != std::string::npos) {
                    directLinkSeen = true;
                    continue;
                }
            }
            std::string typeText;
            std::string familyText;
            std::string subfamilyText;
            if (readIfconfigType(line, typeText, familyText, subfamilyText)) {
                const unsigned long typeValue = std::stoul(typeText, nullptr, 16);
                const unsigned long ifFamily = std::stoul(familyText, nullptr, 10);
                const unsigned long subfamily = std::stoul(subfamilyText, nullptr, 10);
                IFCONFIG_INFO& info = map[current];
                info.internalFamily = ifFamily == 2 && subfamily == 6;
                info.bridge = typeValue == 0xD1;
                info.awdl = awdlSeen;
                info.directLink = directLinkSeen && ifFamily == 2 && subfamily == 1;
                info.delegate.clear();
                continue;
            }
            if (readIfconfigDelegate(line, name)) {
                map[current].delegate = name;
                current.clear();
            }
        }
    } catch (const std::exception& e) {
        VLM_LOG_DEBUG('E', "Exception caught: %s", e.what());
        map.clear();
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}
