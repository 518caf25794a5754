#pragma once

#include <memory>
#include <string>

// The interface of every version rule: the six comparison rules and the And and
// Or rules that combine them. Texts are narrow, in the thread's ANSI code page.
//
// The interface has no virtual destructor: a rule object is destroyed only
// through its own Release, which frees it with the allocator that made it. The
// destructor is protected so that nothing deletes a rule through this interface.
//
// Every problem with a text or a value is a false result. Running out of memory
// is not: it leaves as thrown, so that a version check that could not be made is
// never taken for a version that does not match. Rules under
// construction are owned by OwnedRule, so nothing leaks on the way out.
class IRuleMatch {
public:
    // Whether the version value satisfies the rule. Never fails: every problem
    // gives false, with a log line.
    virtual bool IsMatch(std::string value) = 0;
    // Takes the rule text into the object; true on success.
    virtual bool ParseExpression(std::string text) = 0;
    // Destroys the object and frees its memory.
    virtual void Release() = 0;
    // Whether the text contains an operator that this rule handles.
    virtual bool IsSupport(const std::string& text) = 0;
    // A new, empty object of the same class; throws (out of memory) when it cannot
    // be made.
    virtual IRuleMatch* CreateInstance() = 0;

protected:
    IRuleMatch() = default;
    ~IRuleMatch() = default;
    IRuleMatch(const IRuleMatch&) = delete;
    IRuleMatch& operator=(const IRuleMatch&) = delete;
};

// Owner of one rule object: releases it through Release when it goes.
struct RuleReleaser {
    void operator()(IRuleMatch* rule) const
    {
        if (rule != nullptr) {
            rule->Release();
        }
    }
};
using OwnedRule = std::unique_ptr<IRuleMatch, RuleReleaser>;
