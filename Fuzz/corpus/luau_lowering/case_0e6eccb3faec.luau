local t = { n = 4 }
type T = typeof(t)
local u: typeof(t.n) = 3
return u