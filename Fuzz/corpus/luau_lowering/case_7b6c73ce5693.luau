local x = (5 :: any) :: number
local y = ({} :: { n: number? })
return x + 1