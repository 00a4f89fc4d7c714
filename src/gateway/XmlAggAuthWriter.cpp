/*
 * Builds aggregate-authentication request text by driving the SAX writer base. startDocument
 * writes the root start tag with its attributes, then the client version, the device identity and,
 * for version 2, the MAC addresses, in that order. Later calls add capability lists or whole
 * element trees. Device attributes and MAC addresses come from two class-wide tables that every
 * writer reads. Version 2 also looks up a machine id in the first regular file of an ordered path
 * list, which tests can replace.
 */
#include "XmlAggAuthWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <exception>

#include "CAppLog.h"
#include "OsVersion.h"
#include "ReleaseVersion.h"
#include "ReturnCodes.h"

// These are class-wide and shared by every writer; both start empty until they are filled from
// outside this file.
XmlAggAuthWriter::DeviceIdList XmlAggAuthWriter::sm_deviceIDAttribs;
XmlAggAuthWriter::MacAddressMap XmlAggAuthWriter::sm_macAddressMap;

namespace {
// The endpoint-monitoring agent's folder inside the client's own folder,
// then the product's own folder.
const char* const kDefaultMachineIdFiles[] = {
    "/Library/Application Support/Quarn/Velmora/Oculent/machine.json",
    "/Library/Application Support/Oculent/machine.json",
};

// As a function-local static, the list is built on first use; while it is empty, the default paths
// apply.
std::list<std::string>& testMachineIdFiles()
{
    static std::list<std::string> paths;
    return paths;
}

// Each copied attribute value goes through SecureString's Reset before the list frees its memory.
void wipeAttributes(SaxWriterIfc::AttributeList& attributes)
{
    for (auto& attribute : attributes) {
        SecureString<std::string>::Reset(attribute.second);
    }
    attributes.clear();
}
}  // namespace

XmlAggAuthWriter::XmlAggAuthWriter() : QVNSaxWriter("", "", "config-auth") {}

XmlAggAuthWriter::~XmlAggAuthWriter() {}

unsigned long XmlAggAuthWriter::startDocument(const std::string& client, const std::string& type,
                                              AGGAUTH_VERSION version)
{
    AttributeList rootAttributes;
    rootAttributes.emplace_back("client", client);
    rootAttributes.emplace_back("type", type);
    // Only version 2 announces its version; a version-1 root carries just client and type.
    if (version == AGGAUTH_VERSION_2) {
        rootAttributes.emplace_back("aggregate-auth-version", "2");
    }
    QVNSaxWriter::startDocument(&rootAttributes);
    addVersion("vpn", VLM_RELEASE_VERSION);
    addDeviceId(version);
    addMacAddressList(version);
    return 0;
}

void XmlAggAuthWriter::addVersion(const std::string& who, const std::string& version)
{
    AttributeList attributes;
    attributes.emplace_back("who", who);
    addChildlessElement("version", version, &attributes);
}

void XmlAggAuthWriter::addDeviceId(AGGAUTH_VERSION version)
{
    XmlHierarchicalElement deviceId("device-id");
    deviceId.setElementValue("mac-intel");
    if (version == AGGAUTH_VERSION_2) {
        for (const auto& item : sm_deviceIDAttribs) {
            deviceId.addNVPair(item.first, item.second);
        }
        std::string machineId;
        // A failed lookup only leaves out the oc-machine-id attribute; the device-id element is
        // still written.
        if (identifyOcMachineId(machineId) == 0) {
            deviceId.addNVPair("oc-machine-id", machineId);
        }
    }
    addElement(deviceId);
}

void XmlAggAuthWriter::addMacAddressList(AGGAUTH_VERSION version)
{
    if (version != AGGAUTH_VERSION_2 || sm_macAddressMap.empty()) {
        return;
    }
    startElement("mac-address-list", nullptr);
    // The map is ordered by address text, so the entries come out sorted; a false flag writes the
    // element with no public-interface attribute at all.
    for (const auto& entry : sm_macAddressMap) {
        AttributeList attributes;
        if (entry.second) {
            attributes.emplace_back("public-interface", "true");
        }
        addChildlessElement("mac-address", entry.first, &attributes);
    }
    endElement("mac-address-list");
}

void XmlAggAuthWriter::addCapabilities(AGGAUTH_VERSION version)
{
    if (version != AGGAUTH_VERSION_2) {
        return;
    }
    startElement("capabilities", nullptr);
    addChildlessElement("auth-method", "multiple-cert", nullptr);
    addChildlessElement("auth-method", "single-sign-on", nullptr);
    addChildlessElement("auth-method", "single-sign-on-v2", nullptr);
    // The external-browser method is offered only on macOS 10.15 or later, which gives four
    // auth-method entries there and three elsewhere.
    if (IsOS_MacOSX_10_15_OrGreater()) {
        addChildlessElement("auth-method", "single-sign-on-external-browser", nullptr);
    }
    endElement("capabilities");
}

unsigned long XmlAggAuthWriter::addChildlessElement(const std::string& name, const std::string& text,
                                                    AttributeList* attributes)
{
    startElement(name, attributes);
    characters(text);
    endElement(name);
    return 0;
}

unsigned long XmlAggAuthWriter::addElement(const XmlHierarchicalElement& element)
{
    AttributeList attributes;
    element.getAttributesList(attributes);
    startElement(element.getElementName(), &attributes);
    characters(element.getElementValue());
    // Depth first: the element's own text goes out before its children, and each child is written
    // whole before the next one starts.
    for (const XmlHierarchicalElement* child : element.getChildElements()) {
        if (child != nullptr) {
            addElement(*child);
        }
    }
    endElement(element.getElementName());
    wipeAttributes(attributes);
    return 0;
}

void XmlAggAuthWriter::setMachineIdFilesForTest(const std::list<std::string>& paths)
{
    testMachineIdFiles() = paths;
}

std::list<std::string> XmlAggAuthWriter::machineIdFiles()
{
    // A non-empty test list replaces the defaults entirely rather than adding to them.
    if (!testMachineIdFiles().empty()) {
        return testMachineIdFiles();
    }
    return std::list<std::string>(std::begin(kDefaultMachineIdFiles), std::end(kDefaultMachineIdFiles));
}

unsigned long XmlAggAuthWriter::identifyOcMachineId(std::string& id)
{
    id.clear();
    std::string chosen;
    for (const std::string& path : machineIdFiles()) {
        struct stat status;
        // Missing paths and directories are skipped. The first regular file is the only one read,
        // so if it fails to parse, the later paths are not tried.
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            chosen = path;
            break;
        }
    }
    if (chosen.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Oculent machine ID not found");
        return GLOBAL_ERROR_UNEXPECTED;
    }

    try {
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(chosen, tree);
        // A missing machineId key throws ptree_bad_path, and a file that is not JSON throws a
        // parser error; both derive from ptree_error and end in the catch below.
        id = tree.get_child("machineId").get_value<std::string>();
        // An object under "machineId" has no text of its own.
        if (!tree.get_child("machineId").empty()) {
            throw boost::property_tree::ptree_bad_data("machineId is not a text", id);
        }
    } catch (const boost::property_tree::ptree_error& error) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to parse Oculent machine JSON: %s", error.what());
        id.clear();
        return GLOBAL_ERROR_UNEXPECTED;
    }

    // A number passes the text read, for example 42 becomes "42", and is rejected here as not a
    // UUID.
    if (!isValidUuid(id)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Not a valid UUID retrieved from Oculent.");
        id.clear();
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

bool XmlAggAuthWriter::isValidUuid(const std::string& text)
{
    boost::uuids::uuid uuid;
    try {
        uuid = boost::uuids::string_generator()(text);
    } catch (const std::exception& error) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Invalid Oculent UUID string '%s' threw error: %s", text.c_str(),
                      error.what());
        return false;
    }
    return !uuid.is_nil();
}
