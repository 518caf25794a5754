#include "RuleTextPieces.h"

#include "SplitText.h"
#include "common/CHelper.h"
#include "common/TextConvert.h"

std::vector<std::string> SplitRuleLevel(std::string text, const wchar_t* separator)
{
    CHelper::TrimBlanks(text);
    std::vector<std::wstring> widePieces;
    SplitText(ToWideString(text.c_str(), CP_THREAD_ACP), separator, widePieces);
    std::vector<std::string> pieces;
    pieces.reserve(widePieces.size());
    for (const std::wstring& piece : widePieces) {
        pieces.push_back(ToNarrowString(piece.c_str(), CP_THREAD_ACP));
    }
    return pieces;
}

std::wstring RuleTextForLog(const std::string& text)
{
    return ToWideString(text.c_str(), CP_THREAD_ACP);
}
