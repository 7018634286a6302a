local x = 1
x //=
  2
local y = x
  // 3
error('boom')