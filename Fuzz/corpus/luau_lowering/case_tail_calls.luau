local function f(n: number): number return if n > 0 then f(n - 1) else 0 end
function m:g(x) return self:g(x), 1 end
local t = { return_ = function() return (f(1)) end }
do return f(2) end
