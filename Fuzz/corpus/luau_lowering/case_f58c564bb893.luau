--[[ long
comment ]] local x = 1 -- tail
--[==[
]==]
error('boom')