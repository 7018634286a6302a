local n = 0
for k in pairs(_G) do if tostring(k):find('__lw') then n = n + 1 end end
tostring = nil next = nil math.floor = nil
local s = 0 for _, v in {1, 2} do s += v end
return n, `{s}`, 7 // 2