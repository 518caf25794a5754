-- Never ends, and catches every error raised inside its loop body.
local n = 0
while true do
  pcall(function()
    while true do
      n = n + 1
    end
  end)
end
