/*
 * Implements a prompt field whose value is either free text or one label of a label-to-value
 * option map. The constructor keeps options by kind, setValue accepts a label or a value and
 * stores the label, and getTrueValue maps the label back to its value. Copies go through deepCopy,
 * which wipes the old plain-text value before overwriting it, and the destructor wipes it too.
 * Group attributes are kept per group label, with a shared default record returned for an unknown
 * label.
 */
#include "PromptEntryBase.h"

#include "ApiUtil.h"
#include "SecureString.h"

const std::string PromptEntryBase::EmptyString;
// Returned by reference from getGroupAttributes for unknown labels; its members keep the struct
// defaults, e.g. usesCredentials true.
const PromptEntryBase::GroupAttributes PromptEntryBase::DefaultGroupAttributes;
const std::list<std::string> PromptEntryBase::EmptyList;
const std::map<std::string, std::string> PromptEntryBase::EmptyLabelValues;

// Both attribute structs hold only values, so plain member-wise assignment gives an independent
// copy.
void PromptEntryBase::GroupAttributes::deepCopy(const GroupAttributes& source)
{
    if (this != &source)
        *this = source;
}

void PromptEntryBase::SingleAttributes::deepCopy(const SingleAttributes& source)
{
    if (this != &source)
        *this = source;
}

PromptEntryBase::PromptEntryBase(std::string name, std::string label, PromptType type, const std::string& value,
                                 std::map<std::string, std::string> valueOptions)
    : m_name(std::move(name)),
      m_label(std::move(label)),
      m_type(type),
      m_value(value),
      m_valueOptions(std::move(valueOptions)),
      m_isEntryGroup(false),
      m_enabled(true),
      m_visible(true)
{
    // The check-box options are forced before the labels are collected, so options passed in are
    // ignored; map order then gives the labels "false", "true".
    if (m_type == Prompt_Checkbox)
        m_valueOptions = {{"true", "true"}, {"false", "false"}};
    // Labels come out in the map's key order, not the order the caller had in mind.
    if (m_type == Prompt_Combo || m_type == Prompt_Checkbox) {
        for (const auto& option : m_valueOptions)
            m_optionLabels.push_back(option.first);
    } else {
        // Other kinds keep no options, so getTrueValue returns their stored value unchanged.
        m_valueOptions.clear();
    }
}

// m_type starts as a plain-text kind with an empty value, so the clearValue inside deepCopy finds
// nothing to wipe.
PromptEntryBase::PromptEntryBase(const PromptEntryBase& other)
    : m_type(Prompt_Input), m_isEntryGroup(false), m_enabled(true), m_visible(true)
{
    deepCopy(other);
}

PromptEntryBase& PromptEntryBase::operator=(const PromptEntryBase& other)
{
    deepCopy(other);
    return *this;
}

PromptEntryBase::~PromptEntryBase()
{
    clearValue();
}

void PromptEntryBase::deepCopy(const PromptEntryBase& other)
{
    if (this == &other)
        return;
    m_name = other.m_name;
    m_label = other.m_label;
    // Runs while m_type still holds the old kind, so the old value is wiped only when it was plain
    // text; moved after the m_type line, it would test the source's kind instead.
    clearValue();
    m_type = other.m_type;
    m_value = other.m_value;
    ApiUtil::ApiStringMapCopy(other.m_valueOptions, m_valueOptions);
    ApiUtil::ApiStringListCopy(other.m_optionLabels, m_optionLabels);
    m_isEntryGroup = other.m_isEntryGroup;
    m_enabled = other.m_enabled;
    m_visible = other.m_visible;
    // Replaces this entry's group map whole; groups absent from other are dropped.
    copyGroupAttributesMap(other.m_groupAttributes, m_groupAttributes);
    m_singleAttributes.deepCopy(other.m_singleAttributes);
}

// Only these kinds hold typed text worth wiping; list and check-box values are option labels.
bool PromptEntryBase::holdsPlainText(PromptType type)
{
    return type == Prompt_Input || type == Prompt_Password || type == Prompt_Hidden || type == Prompt_SSO;
}

bool PromptEntryBase::clearValue()
{
    // Returns false with nothing done for other kinds or an already empty value.
    if (!holdsPlainText(m_type) || m_value.empty())
        return false;
    SecureString<std::string>::Reset(m_value);
    return true;
}

bool PromptEntryBase::setValue(const std::string& value)
{
    // Plain-text kinds accept any text, empty included, after the previous value is wiped.
    if (holdsPlainText(m_type)) {
        clearValue();
        m_value = value;
        return true;
    }
    // Banners and headers take no value.
    if (m_type != Prompt_Combo && m_type != Prompt_Checkbox)
        return false;
    // A label match wins first; e.g. with options {"Sales": "grp1"}, setValue("Sales") and
    // setValue("grp1") both store "Sales".
    if (m_valueOptions.count(value) != 0) {
        m_value = value;
        return true;
    }
    // Linear search by value; if two labels share a value, the first label in key order is stored.
    for (const auto& option : m_valueOptions) {
        if (option.second == value) {
            m_value = option.first;
            return true;
        }
    }
    return false;
}

const std::string& PromptEntryBase::getValue() const
{
    return m_value;
}

// With {"Sales": "grp1"} and "Sales" stored this returns "grp1"; text that is no label, such as an
// initial value given to the constructor, comes back as is.
const std::string& PromptEntryBase::getTrueValue() const
{
    auto option = m_valueOptions.find(m_value);
    return option != m_valueOptions.end() ? option->second : m_value;
}

const std::string& PromptEntryBase::getPromptName() const
{
    return m_name;
}

const std::string& PromptEntryBase::getPromptLabel() const
{
    return m_label;
}

void PromptEntryBase::setPromptLabel(std::string label)
{
    m_label = std::move(label);
}

PromptType PromptEntryBase::getPromptType() const
{
    return m_type;
}

const std::list<std::string>& PromptEntryBase::getValueOptions() const
{
    return m_optionLabels;
}

bool PromptEntryBase::isEnabled() const
{
    return m_enabled;
}

void PromptEntryBase::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

bool PromptEntryBase::isVisible() const
{
    return m_visible;
}

void PromptEntryBase::setVisible(bool visible)
{
    m_visible = visible;
}

bool PromptEntryBase::isEntryGroup() const
{
    return m_isEntryGroup;
}

void PromptEntryBase::setEntryGroup(bool isEntryGroup)
{
    m_isEntryGroup = isEntryGroup;
}

bool PromptEntryBase::isReadOnly() const
{
    return m_type == Prompt_Banner || m_type == Prompt_Header || m_type == Prompt_Hidden;
}

// The returned reference points into m_groupAttributes and dangles once setGroupAttributesMap or
// an assignment clears that map.
const PromptEntryBase::GroupAttributes& PromptEntryBase::getGroupAttributes(const std::string& groupLabel) const
{
    auto found = m_groupAttributes.find(groupLabel);
    return found != m_groupAttributes.end() ? found->second : DefaultGroupAttributes;
}

void PromptEntryBase::setGroupAttributesMap(const std::map<std::string, GroupAttributes>& groups)
{
    copyGroupAttributesMap(groups, m_groupAttributes);
}

void PromptEntryBase::copyGroupAttributesMap(const std::map<std::string, GroupAttributes>& from,
                                             std::map<std::string, GroupAttributes>& to)
{
    // Without this check, clearing to would also empty from before it is read.
    if (&from == &to)
        return;
    to.clear();
    for (const auto& group : from)
        to[group.first].deepCopy(group.second);
}

uint64_t PromptEntryBase::GetGroupAttributesCount() const
{
    return m_groupAttributes.size();
}

const PromptEntryBase::SingleAttributes& PromptEntryBase::getSingleAttributes() const
{
    return m_singleAttributes;
}

// Overwrites every per-field attribute, including the sign-on addresses and the host set.
void PromptEntryBase::setSingleAttributes(const SingleAttributes& attributes)
{
    m_singleAttributes.deepCopy(attributes);
}
