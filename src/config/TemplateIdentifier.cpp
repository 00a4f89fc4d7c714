/*
 * Defines the element and operator names of a template-identifier rule. A new rule starts with an
 * empty value and the "Equal" operator.
 */
#include "TemplateIdentifier.h"

const std::string TemplateIdentifier::sm_tstrTemplateIdentifier = "TemplateIdentifier";
const std::string TemplateIdentifier::sm_tstrTemplateIdentifierDef = "TemplateIdentifierDefinition";
const std::string TemplateIdentifier::sm_tstrOper = "Operator";
const std::string TemplateIdentifier::sm_tstrEqual = "Equal";
const std::string TemplateIdentifier::sm_tstrNotEqual = "NotEqual";
const std::string TemplateIdentifier::sm_tstrInclude = "Include";
const std::string TemplateIdentifier::sm_tstrDelimeter = ",";

TemplateIdentifier::TemplateIdentifier() : m_operator(sm_tstrEqual) {}
