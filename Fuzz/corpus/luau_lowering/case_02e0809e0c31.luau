local x: { a: number = 1
return x