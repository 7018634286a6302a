type Point = { x: number, y: number }
local p: Point = { x = 1, y = 2 }
return p.x + p.y