local n, t = 1.5, { k = "v" }
local s = "a" .. n .. -n .. #t .. t.k .. (n + 1) .. `{n}` ..
	n * 2
	.. "end"
s ..= n
t.k ..= n .. "x"
t[n] ..= (n)
local u = ((s .. n) .. n) == "x" and n .. n or [[long]] .. n
print(s .. u, 1 .. 2, -1 .. -2, n..n)
