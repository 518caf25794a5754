#include "ZylDBCollectImpl.h"

#include "common/Log.h"

#include <json/json.h>

bool ZylDBCollectImpl::_AddDBSubject(Json::Value& document)
{
    if (!document.isArray() && !document.isNull()) {
        LogLine(LogLine::ErrorLevel{}, kLogModule, L"ZylDBCollectImpl::_AddDBSubject")
            << L"输入的json不是数组类型,直接返回false";
        return false;
    }
    // The installations are stored as the script reported them; the lists of
    // their allowed processes are not attached at this stage.
    return true;
}
