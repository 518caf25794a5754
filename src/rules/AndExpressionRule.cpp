#include "AndExpressionRule.h"

#include "ComparisonRules.h"
#include "RuleTextPieces.h"
#include "common/Log.h"
#include "common/SoftFailure.h"

AndExpressionRule::AndExpressionRule()
    : prototypes{OwnedRule(new GreaterAndEqualExpressionRule()),
                 OwnedRule(new GreaterExpressionRule()),
                 OwnedRule(new LessAndEqualExpressionRule()),
                 OwnedRule(new LessExpressionRule()),
                 OwnedRule(new NotExpressionRule()),
                 OwnedRule(new EqualExpressionRule())}
{
}

bool AndExpressionRule::IsMatch(std::string value)
{
    return FailSoftly(false, [&] {
        for (const OwnedRule& condition : children) {
            if (!condition->IsMatch(value)) {
                return false;
            }
        }
        return true;
    });
}

bool AndExpressionRule::ParseExpression(std::string text)
{
    return FailSoftly(false, [&] {
        for (const std::string& piece : SplitRuleLevel(std::move(text), L"&&")) {
            IRuleMatch* recogniser = nullptr;
            for (const OwnedRule& prototype : prototypes) {
                if (prototype && prototype->IsSupport(piece)) {
                    recogniser = prototype.get();
                    break;
                }
            }
            if (recogniser == nullptr) {
                WriteLog(kLogLevelError, kLogModule, L"不支持的操作符，返回false, csExp : [%s]",
                         RuleTextForLog(piece).c_str());
                return false;
            }
            OwnedRule condition(recogniser->CreateInstance());
            if (!condition || !condition->ParseExpression(piece)) {
                WriteLog(kLogLevelError, kLogModule, L"解析失败, csExp : [%s]", RuleTextForLog(piece).c_str());
                return false;
            }
            children.push_back(std::move(condition));
        }
        return true;
    });
}

const CExpressionRuleAbstract* AndExpressionRule::Condition(size_t index) const
{
    // Every condition was made by one of the prototypes, all comparison rules.
    return index < children.size() ? dynamic_cast<const CExpressionRuleAbstract*>(children[index].get()) : nullptr;
}

void AndExpressionRule::Release()
{
    delete this;
}

bool AndExpressionRule::IsSupport(const std::string& text)
{
    for (const OwnedRule& prototype : prototypes) {
        if (prototype && prototype->IsSupport(text)) {
            return true;
        }
    }
    return false;
}

IRuleMatch* AndExpressionRule::CreateInstance()
{
    return new AndExpressionRule();
}
