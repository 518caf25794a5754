#include "ExpressionRuleFactory.h"

#include "OrExpressionRule.h"
#include "common/Locks.h"
#include "common/SoftFailure.h"

#include <atomic>

IRuleMatch* ExpressionRuleFactory::CreateRule(const std::string& ruleText)
{
    return CreateRuleTree(ruleText);
}

OrExpressionRule* ExpressionRuleFactory::CreateRuleTree(const std::string& ruleText)
{
    return FailSoftly(nullptr, [&]() -> OrExpressionRule* {
        OrExpressionRule* root = new OrExpressionRule();
        OwnedRule rule(root);
        if (!root->ParseExpression(ruleText)) {
            return nullptr;
        }
        rule.release();
        return root;
    });
}

namespace {

std::atomic<ExpressionRuleFactory*> g_factory{nullptr};

TROLockerCSEx& FactoryLock()
{
    static TROLockerCSEx lock;
    return lock;
}

}  // namespace

ExpressionRuleFactory* GetExpressionRuleFactory()
{
    ExpressionRuleFactory* factory = g_factory.load(std::memory_order_acquire);
    if (factory != nullptr) {
        return factory;
    }
    ScopedLock hold(&FactoryLock());
    factory = g_factory.load(std::memory_order_relaxed);
    if (factory == nullptr) {
        // Nothing is stored when this throws, so the next call tries again.
        factory = new ExpressionRuleFactory();
        g_factory.store(factory, std::memory_order_release);
    }
    return factory;
}
