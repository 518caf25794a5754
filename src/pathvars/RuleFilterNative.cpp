// The native build has no client installation, so there is no process-wide
// path-variable manager: a filter uses the one it was given.
#include "RuleFilter.h"

const ManagerRealPath* RuleFilter::Paths() const
{
    return realPaths;
}
