
local n = 0b102