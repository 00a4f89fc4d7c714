// Writer of the aggregate-authentication request documents (root
// "config-auth"): the fixed document head (root attributes, client version,
// device identity, MAC address list), capability lists and whole element
// trees. The text lives in a wiping string and is read back with
// getDocument; it is never written to a file. One writer per document, on
// the connection-manager thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "QVNSaxWriter.h"
#include "XmlHierarchicalElement.h"

// Protocol version of the exchange; only AGGAUTH_VERSION_2 turns on the
// version-2 items, any other value writes the version-1 form.
enum AGGAUTH_VERSION : uint32_t {
    AGGAUTH_VERSION_1 = 1,
    AGGAUTH_VERSION_2 = 2,
};

class XmlAggAuthWriter : public QVNSaxWriter {
public:
    typedef std::list<std::pair<std::string, std::string>> DeviceIdList;
    typedef std::map<std::string, bool> MacAddressMap;

    XmlAggAuthWriter();
    ~XmlAggAuthWriter() override;

    using QVNSaxWriter::startDocument;
    // Declaration, root start tag, "version", "device-id" and (version 2)
    // the MAC address list. Always 0.
    unsigned long startDocument(const std::string& client, const std::string& type, AGGAUTH_VERSION version);

    void addVersion(const std::string& who, const std::string& version);
    void addDeviceId(AGGAUTH_VERSION version);
    // Nothing unless version 2 and the class-wide map is not empty.
    void addMacAddressList(AGGAUTH_VERSION version);
    // Version 2 only.
    void addCapabilities(AGGAUTH_VERSION version);
    // Start tag with the attributes (null: none), text, end tag. Always 0.
    unsigned long addChildlessElement(const std::string& name, const std::string& text,
                                      AttributeList* attributes);
    // The element, its text and all descendants. Always 0.
    unsigned long addElement(const XmlHierarchicalElement& element);

    // The endpoint-monitoring product's machine id from its "machine.json";
    // 0, or GLOBAL_ERROR_UNEXPECTED (logged) with id emptied.
    static unsigned long identifyOcMachineId(std::string& id);
    // A well-formed UUID other than the all-zero one.
    static bool isValidUuid(const std::string& text);

    // Device identity and MAC addresses written into every head; replaced
    // as a whole by AggAuth::SetTQIdexParameters. Connection-manager thread only.
    static DeviceIdList sm_deviceIDAttribs;
    static MacAddressMap sm_macAddressMap;

    // Test seam: the machine-id files tried in order (defaults restored by
    // an empty list).
    static void setMachineIdFilesForTest(const std::list<std::string>& paths);

private:
    static std::list<std::string> machineIdFiles();
};
