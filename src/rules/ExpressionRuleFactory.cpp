#include "ExpressionRuleFactory.h"

#include "OrExpressionRule.h"
#include "common/Locks.h"

#include <atomic>
#include <new>

IRuleMatch* ExpressionRuleFactory::CreateRule(const std::string& ruleText)
{
    return CreateRuleTree(ruleText);
}

OrExpressionRule* ExpressionRuleFactory::CreateRuleTree(const std::string& ruleText)
{
    try {
        OrExpressionRule* root = new OrExpressionRule();
        OwnedRule rule(root);
        if (!root->ParseExpression(ruleText)) {
            return nullptr;
        }
        rule.release();
        return root;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return nullptr;
    }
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
