#include "JsonElementText.h"

bool GetElementText(const Json::Value& element, std::string& text)
{
    if (element.isString()) {
        text = element.asString();
        return true;
    }
    if (element.isNull()) {
        text.clear();
        return true;
    }
    if (element.isBool()) {
        text = element.asBool() ? "true" : "false";
        return true;
    }
    return false;
}
