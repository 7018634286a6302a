export type Callback = (number, string) -> ()
local ok = true
return ok