local s = [[
line
line]]
local c = [==[
with
carriagereturns]==]
error('boom')