-- Keeps every table it makes, and tries to carry on after running out of memory.
local kept = {}
while true do
  pcall(function()
    while true do
      kept[#kept + 1] = { string.rep("x", 1024) .. #kept }
    end
  end)
end
