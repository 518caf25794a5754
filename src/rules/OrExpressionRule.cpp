#include "OrExpressionRule.h"

#include "AndExpressionRule.h"
#include "RuleTextPieces.h"
#include "common/Log.h"
#include "common/SoftFailure.h"

OrExpressionRule::OrExpressionRule() : andPrototype(new AndExpressionRule())
{
}

bool OrExpressionRule::IsMatch(std::string value)
{
    return FailSoftly(false, [&] {
        for (const OwnedRule& alternative : children) {
            if (alternative->IsMatch(value)) {
                return true;
            }
        }
        return false;
    });
}

bool OrExpressionRule::ParseExpression(std::string text)
{
    return FailSoftly(false, [&] {
        for (const std::string& piece : SplitRuleLevel(std::move(text), L"||")) {
            if (!andPrototype) {
                return false;
            }
            if (!andPrototype->IsSupport(piece)) {
                WriteLog(kLogLevelError, kLogModule, L"不支持的操作符，返回false, csExp : [%s]",
                         RuleTextForLog(piece).c_str());
                return false;
            }
            OwnedRule alternative(andPrototype->CreateInstance());
            if (!alternative || !alternative->ParseExpression(piece)) {
                WriteLog(kLogLevelError, kLogModule, L"解析失败, csExp : [%s]", RuleTextForLog(piece).c_str());
                return false;
            }
            children.push_back(std::move(alternative));
        }
        return true;
    });
}

const AndExpressionRule* OrExpressionRule::Alternative(size_t index) const
{
    // Every alternative was made by the And prototype.
    return index < children.size() ? dynamic_cast<const AndExpressionRule*>(children[index].get()) : nullptr;
}

void OrExpressionRule::Release()
{
    delete this;
}

bool OrExpressionRule::IsSupport(const std::string& text)
{
    for (const OwnedRule& alternative : children) {
        if (alternative->IsSupport(text)) {
            return true;
        }
    }
    return false;
}

IRuleMatch* OrExpressionRule::CreateInstance()
{
    return new OrExpressionRule();
}
