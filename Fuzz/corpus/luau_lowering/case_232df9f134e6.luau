local s = 'a\
b\z
   c'
local w = `x\
y`
error('boom')