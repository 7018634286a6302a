

local y: { a: number,
  b: string
local z = 1