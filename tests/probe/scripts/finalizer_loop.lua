-- Objects whose finalizers never return. Lua runs finalizers with hooks off, so no
-- instruction budget would end one: the first is asked for under pcall, the second
-- is not.
pcall(setmetatable, {}, { __gc = function() while true do end end })
local kept = setmetatable({}, { __gc = function() while true do end end })
return { kept }
