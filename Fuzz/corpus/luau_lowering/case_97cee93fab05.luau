local t = { a = { b = 1 } }
t
.a
.b += 1
return t.a.b